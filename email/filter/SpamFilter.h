// SpamFilter.h - decides whether a message is junk.
//
// Fixed rules first (the rules library's verdict, the Message-ID, the size,
// the subject, the body length, the links); when none decides, the presence
// of the model's words gives a junk product and a good product, and the
// message is junk when its junk share beats its good share by more than 0.2.
// After classifyEmail the two scores stay readable until the next call.
//
//   SpamFilter filter(model, config);          // loads qvext on first use
//   filter.debug = config->getBoolParam("POP3.Debug");
//   bool junk = filter.classifyEmail(msg, std::string());   // MissingValueError possible
//   double j = filter.getSpamProbability(), g = filter.getNoSpamProbability();
//
// One SpamFilter is used by one thread at a time; the model is shared.
#ifndef EMAIL_FILTER_SPAMFILTER_H
#define EMAIL_FILTER_SPAMFILTER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "email/QVConfig.h"
#include "email/filter/BooleanArrays.h"
#include "email/util/Message.h"

namespace email::filter {

class SpamFilter {
 public:
  static constexpr int32_t kMissingValueScore = 1500;
  static constexpr int32_t kRulesRejectScore = 1505;
  static constexpr int32_t kSizeScore = 1511;
  static constexpr int32_t kNoContentScore = 1401;
  static constexpr int64_t kSizeLimit = 220000;
  // Defaults used when a setting would divide by zero or turn a weight
  // negative (Max.Tokens at or below 0, YSPSS or NSPSS missing or
  // negative). Measured on a public corpus: with a weight of 1 the smaller
  // corpus's counts are scaled to the larger's size; 0 leaves the smaller
  // side without evidence.
  static constexpr int kDefaultMaxTokens = 100;
  static constexpr double kDefaultWordWeight = 1.0;

  SpamFilter(std::shared_ptr<const BooleanArrays> model, std::shared_ptr<const QVConfig> settings);

  // classifyEmail: true for junk. extra goes in front of the body text
  // (nullopt adds nothing). MissingValueError when a needed value is absent
  // (no rules verdict, no body text, no From header where the sender is
  // named); other failures of the message pass through. The library slot
  // is released on every way out.
  bool classifyEmail(const util::Message& message, const std::optional<std::string>& extra);

  double getSpamProbability() const { return spamProb; }
  double getNoSpamProbability() const { return noSpamProb; }

  // Word products over a presence list (n present words, N from Max.Tokens).
  double calculateSpamProb(const std::vector<uint8_t>& flags, int maxTokens);
  double calculateNoSpamProb(const std::vector<uint8_t>& flags, int maxTokens);
  std::vector<uint8_t> buildBooleanArray(const std::string& text) const { return model_->buildBooleanArray(text); }
  static int getNumTokens(const std::vector<uint8_t>& flags);
  int getNumJunkTokens(const std::vector<uint8_t>& flags) const;
  int getNumHammTokens(const std::vector<uint8_t>& flags) const;
  int32_t getNumberOfSpamWords();
  int32_t getNumberOfNoSpamWords();

  // errorLog prints a line in debug mode only.
  void errorLog(const std::string& text) const;
  // tokenDump logs the table of present words, junk side and good side.
  void tokenDump(const std::vector<uint8_t>& flags) const;

  // debug: debug lines and the word table on; the "SPAM:" subject rule off.
  bool debug = false;
  // statsFile: where the statistics lines go ("nn.dat").
  std::string statsFile = "nn.dat";
  // setSoundStarter: how the notification sound is started (the engine sets
  // its sound thread; by default notify.wav plays on a thread of its own).
  static void setSoundStarter(std::function<void()> start);

  double spamProb = 0.0;
  double noSpamProb = 0.0;

 private:
  struct Product {
    double value;     // the product as the arithmetic gives it
    double mantissa;  // the same product kept in range ...
    int64_t exponent; // ... times 2^exponent
    bool used;        // at least one word entered
  };
  Product product(const std::vector<uint8_t>& flags, int maxTokens, bool junk);
  int effectiveMaxTokens(int n) const;
  double weightSetting(const char* key) const;
  void decide(double junk, double good);
  std::string secs() const;
  void playSound();

  std::shared_ptr<const BooleanArrays> model_;
  std::shared_ptr<const QVConfig> settings_;
  int64_t startTime_ = 0;
  int64_t endTime_ = 0;
  int64_t lastSound_ = 0;
  int32_t numNoSpamWords_ = 0;
  int32_t numSpamWords_ = 0;
  std::vector<int32_t> goodTots_;
  std::vector<int32_t> junkTots_;
};

}  // namespace email::filter

#endif  // EMAIL_FILTER_SPAMFILTER_H
