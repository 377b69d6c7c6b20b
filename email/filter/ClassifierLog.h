// ClassifierLog.h - the texts the classifier prints and the statistics file.
//
//   ClassifierLog::secs(16)              // "0.016"
//   ClassifierLog::share(0.5)            // " 50.000000000%"
//   ClassifierLog::score(0.01)           // "      1E-02"
//   ClassifierLog::appendStats("nn.dat", hour, 1500, 1450, 12, 30, 0.02, 0.15);
//
// Numbers are written with "." whatever the process locale.
#ifndef EMAIL_FILTER_CLASSIFIERLOG_H
#define EMAIL_FILTER_CLASSIFIERLOG_H

#include <cstdint>
#include <string>

namespace email::filter {

class ClassifierLog {
 public:
  static constexpr const char* kStatsHeader =
      "Hour #Good Emails    #Junk Emails      #Good Tokens     #Junk Tokens   Good Score       Junk Score";

  // starLine, tildeLine: 51 "*" or "~".
  static std::string starLine();
  static std::string tildeLine();
  // secs: elapsed milliseconds / 1000 in the shortest decimal that reads
  // back, at least one digit after the point (0 -> "0.0", 1500 -> "1.5").
  static std::string secs(int64_t elapsedMs);
  // shortestDecimal: x in plain decimal with the fewest digits that read
  // back to the same double, ".0" added when there is no point.
  static std::string shortestDecimal(double x);
  // share: share * 100 with nine decimals and "%", blanks in front to 14.
  static std::string share(double share);
  // scoreText: one digit, up to four decimals (trailing zeros dropped), "E",
  // exponent of at least two digits ("1.505E03", "1E-02", "0E00"); ties to even.
  static std::string scoreText(double x);
  // score: scoreText with blanks in front to 11 characters.
  static std::string score(double x);
  // statsLine: one line of the statistics file, CR LF included.
  static std::string statsLine(int hour, int64_t goodTotal, int64_t junkTotal, int64_t goodPresent,
                               int64_t junkPresent, double noSpamProb, double spamProb);
  // appendStats writes one line to the statistics file (the header first
  // when the file is new); nothing when both present counts are 0; a file
  // failure is reported and the line lost. Lines of several classifiers
  // never mix.
  static void appendStats(const std::string& path, int hour, int64_t goodTotal, int64_t junkTotal,
                          int64_t goodPresent, int64_t junkPresent, double noSpamProb, double spamProb);
};

}  // namespace email::filter

#endif  // EMAIL_FILTER_CLASSIFIERLOG_H
