// SpamFilter.cpp - the classifier: fixed rules, then the word products.
#include "email/filter/SpamFilter.h"

#include <climits>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "email/ExceptionDisplay.h"
#include "email/filter/ClassifierLog.h"
#include "email/filter/Domains.h"
#include "email/filter/Util.h"
#include "email/rt/Interrupt.h"
#include "email/rt/Log.h"
#include "platform/Sound.h"
#include "platform/Time.h"

namespace email::filter {

namespace {

// Strips every byte with a value of 32 or less (the blank and the control characters) from both
// ends. Inner bytes are kept.
std::string trimControl(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return std::string(s);
}

// Holds the process-wide sound starter. The mutex guards swapping it in setSoundStarter and
// copying it in playSound.
struct SoundHook {
  std::mutex mutex;
  std::function<void()> start;
};

SoundHook& soundHook() {
  static SoundHook hook;
  return hook;
}

// Plays on a detached thread so that classification does not wait for the sound. A failure is only
// reported on the error stream.
void defaultSound() {
  std::thread([] {
    std::string why;
    if (!platform::playSoundFile("notify.wav", &why)) rt::err("PlaySound: " + why);
  }).detach();
}

// SlotGuard releases a library slot on every way out of a classification.
class SlotGuard {
 public:
  explicit SlotGuard(int slot) : slot_(slot) {}
  // Slots of 0 or -1 mean nothing was created, so only a positive slot is released.
  ~SlotGuard() {
    if (slot_ > 0) Util::MsgRelease(slot_);
  }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;

 private:
  int slot_;
};

// Turns 0.0 into the smallest positive double. A scored result then never reads 0.0, the value
// kept for fixed-rule verdicts.
double shownScore(double score) { return score == 0.0 ? std::numeric_limits<double>::denorm_min() : score; }

}  // namespace

void SpamFilter::setSoundStarter(std::function<void()> start) {
  std::lock_guard<std::mutex> guard(soundHook().mutex);
  soundHook().start = std::move(start);
}

// goodTots_ and junkTots_ are the index orders that product and tokenDump walk. They are fetched
// once per filter from the shared model.
SpamFilter::SpamFilter(std::shared_ptr<const BooleanArrays> model, std::shared_ptr<const QVConfig> settings)
    : model_(std::move(model)), settings_(std::move(settings)) {
  goodTots_ = model_->getSortedTotals(false);
  junkTots_ = model_->getSortedTotals(true);
  // The first call into qvext loads it (and starts its address-book monitor).
  Util::xFuncCall("DispStr", "SpamFilter class instanciated");
}

void SpamFilter::errorLog(const std::string& text) const {
  if (debug) rt::out(text);
}

std::string SpamFilter::secs() const { return ClassifierLog::secs(endTime_ - startTime_); }

void SpamFilter::decide(double junk, double good) {
  endTime_ = platform::nowMillis();
  spamProb = junk;
  noSpamProb = good;
}

// The scores are preset to 1.0 and 0.0 so that a throw before any decision leaves them at those
// values. Each exit through decide also stamps endTime_ for secs().
bool SpamFilter::classifyEmail(const util::Message& message, const std::optional<std::string>& extra) {
  const std::string star = ClassifierLog::starLine();
  startTime_ = platform::nowMillis();
  endTime_ = 0;
  spamProb = 1.0;
  noSpamProb = 0.0;

  // Step 2: the library parses the message into a slot; three tries, 250 ms apart.
  const std::string text = Util::get822String(message);
  const size_t length = text.size();
  int slot = 0;
  try {
    slot = Util::MsgCreate(text);
    // A slot of 0 means the create failed: the loop makes at most three calls with a 250 ms pause
    // after each failure. A throw ends the tries with slot 0.
    for (int pauses = 0; slot == 0;) {
      rt::sleepFor(rt::Millis(250));  // an interrupted pause counts as done
      if (++pauses >= 3) break;
      slot = Util::MsgCreate(text);
    }
  } catch (const std::exception& e) {
    rt::err(std::string("Exception in ClassifyEmail() : ") + e.what());
    slot = 0;
  }
  // The guard is placed before MsgHeader and every later step, so the slot is released even when a
  // later call throws.
  SlotGuard guard(slot);
  const std::string subject = Util::MsgHeader(slot, "Subject");

  // Step 4. A slot of -1 (a text under 10 characters) is no slot either.
  if (slot <= 0 || length == 0) {
    // 0.1 on both sides marks a message the library could not take. The message is reported as not
    // junk.
    decide(0.1, 0.1);
    errorLog(star);
    errorLog("ERROR in ClassifyEmail(): unable to create MSG object");
    errorLog("\t" + secs());
    return false;
  }

  // Step 5: the rules verdict (MissingValueError passes to the caller).
  const std::string verdict = Util::MsgError(*settings_, slot);
  // "ERROR:" makes the message junk with the score kRulesRejectScore (1505). "GOOD:" makes it good
  // with 0.0 and 1.0. Any other verdict falls through to the later rules.
  if (verdict.starts_with("GOOD:") || verdict.starts_with("ERROR:")) {
    bool junk = verdict.starts_with("ERROR:");
    if (junk) {
      decide(kRulesRejectScore, 0.0);
    } else {
      decide(0.0, 1.0);
    }
    errorLog(verdict);
    errorLog("    " + secs());
    errorLog(star);
    return junk;
  }

  // Step 6: the header values.
  std::optional<std::string> from, to, returnPath, messageId;
  // Message-ID takes only the first header, while From, To and Return-Path join all their values
  // with ";".
  try {
    from = message.getHeaderJoined("From", ";");
    to = message.getHeaderJoined("To", ";");
    returnPath = message.getHeaderJoined("Return-Path", ";");
    messageId = message.getFirstHeader("Message-ID");
  } catch (const util::MessageRemovedError&) {
    // A removed message gets 0.5 and 0.5 and counts as not junk. A missing value makes the message
    // junk with kMissingValueScore (1500).
    decide(0.5, 0.5);
    errorLog(star);
    errorLog("Message Expunged => returning    " + secs());
    return false;
  } catch (const util::MissingValueError&) {
    decide(kMissingValueScore, 0.0);
    errorLog(star);
    errorLog("NULL From: or Subject: ==> reporting as SPAM    " + secs());
    return true;
  }
  // Evaluated only on the paths that log the sender, so a message without From throws
  // MissingValueError only when it reaches one of them.
  auto senderLine = [&]() {
    if (!from) throw util::MissingValueError("the message has no From header");
    return "From:    " + Util::padRight(*from, 80);
  };

  // Step 7: a Message-ID holding a blank.
  const std::string id = messageId.value_or("MsgID:_missing");
  errorLog(id);
  // Only an inner blank counts, since trimControl strips the edges: "<a b@x>" makes the message
  // junk. The missing-ID placeholder has no blank and passes.
  if (trimControl(id).find(' ') != std::string::npos) {
    decide(1.0, 0.0);
    errorLog(star);
    errorLog("Invalid MsgID : " + id);
    errorLog("    " + secs());
    errorLog(star);
    return true;
  }

  // Step 8: the size rule; a size that cannot be read does not decide.
  std::optional<int64_t> size;
  // A size that cannot be read is left empty and skips the size rule instead of ending
  // classification.
  try {
    size = message.getSize();
  } catch (const util::MessagingError&) {
    size.reset();
  }
  // At 220000 bytes or more the message is good, with good score kSizeScore (1511), before any
  // word scoring.
  if (size && *size >= kSizeLimit) {
    decide(0.0, kSizeScore);
    errorLog(star);
    errorLog("HAMM by SIZE rule : " + std::to_string(*size) + "    " + secs());
    return false;
  }

  // Step 9: an already tagged subject.
  if (subject.starts_with("SPAM:") && !debug) {
    // Outside debug mode, a subject already starting with "SPAM:" counts as not junk with scores
    // 0.0 and 1.0.
    decide(0.0, 1.0);
    errorLog("    " + secs());
    errorLog(star);
    return false;
  }

  // Step 10: the body text.
  std::optional<std::string> content = Util::MsgContent(slot, length);
  if (!content) throw util::MissingValueError("the library gave no body text");
  // A body of fewer than 3 characters makes the message junk with kNoContentScore (1401).
  if (content->size() < 3) {
    std::string line = senderLine();
    decide(kNoContentScore, 0.0);
    errorLog(line);
    errorLog("No content found     " + secs());
    errorLog(star);
    return true;
  }

  // Steps 11 to 13.
  std::string plain = Util::RemoveHtmlTokens(*content).value_or(" ");
  // If HTML removal gives nothing, a single blank stands in. extra is placed before the trimmed
  // plain text.
  std::string body = extra.value_or("") + trimControl(plain);
  std::string domains = Util::getDomainList(Util::getURLList(*content));
  if (domains.size() > 5) errorLog("DomainList   : " + domains);
  // An empty kMakerDomain turns this rule off. Otherwise any link domain containing it makes the
  // message good.
  if (!kMakerDomain.empty() && domains.find(kMakerDomain) != std::string::npos) {
    std::string line = senderLine();
    decide(0.0, 1.0);
    errorLog(line);
    errorLog("HAMM by rule    " + secs());
    errorLog(star);
    return false;
  }

  // Steps 14 to 16: the scoring text and the two products.
  std::string scoring = subject + " " + from.value_or("") + " " + to.value_or("") + " " + returnPath.value_or("") +
                        " " + body + "\r\n" + domains;
  std::vector<uint8_t> flags = model_->buildBooleanArray(scoring);
  const int n = getNumTokens(flags);
  // A Max.Tokens of 0 or less becomes kDefaultMaxTokens (100), so the divisor N * N is never zero.
  const int maxTokens = effectiveMaxTokens(settings_->getIntParam("Max.Tokens"));
  // The warning fires when fewer than 20% of N words are present: with N = 100, at 19 words or
  // fewer.
  if (n < static_cast<int>(0.2 * maxTokens)) rt::out("SHORT ON TOKENS!!!\tNEED TO DO SOMETHING SOON!!!");
  Product pj = product(flags, maxTokens, true);
  Product pg = product(flags, maxTokens, false);

  double pJ = 0.0;
  double pG = 0.0;
  // A product counts as underflowed when its scaled form is nonzero but the plain double has
  // dropped to subnormal or zero. Either side underflowing sends both sides through the
  // logarithms.
  auto underflowed = [](const Product& p) { return p.mantissa != 0.0 && std::fpclassify(p.value) != FP_NORMAL; };
  if (!underflowed(pj) && !underflowed(pg)) {
    spamProb = pj.value;
    noSpamProb = pg.value;
    pJ = spamProb / (spamProb + noSpamProb);
    pG = noSpamProb / (spamProb + noSpamProb);
  } else {
    // A product fell below the doubles' normal range: decide from logarithms
    // (a zero product has share 0), and show both scaled by one power of two
    // (the same ratio).
    const double logJ = std::log(pj.mantissa) + static_cast<double>(pj.exponent) * std::log(2.0);
    const double logG = std::log(pg.mantissa) + static_cast<double>(pg.exponent) * std::log(2.0);
    // These are the two shares computed from logarithms. For example, logJ - logG = ln 3 gives pJ
    // = 0.75 and pG = 0.25, as the direct ratio would.
    pJ = 1.0 / (1.0 + std::exp(logG - logJ));
    pG = 1.0 / (1.0 + std::exp(logJ - logG));
    // Both sides are scaled by the larger exponent of the nonzero sides. With exponents -1100 and
    // -1080, the junk side becomes its mantissa times 2^-20 and the good side its bare mantissa.
    const int64_t top = pj.mantissa == 0.0 ? pg.exponent
                        : pg.mantissa == 0.0 ? pj.exponent
                                             : std::max(pj.exponent, pg.exponent);
    auto scaled = [top](const Product& p) {
      int64_t shift = p.exponent - top;
      // A shift below INT_MIN / 2 shows 0.0 rather than passing ldexp an exponent that does not
      // fit in int.
      return shift < INT_MIN / 2 ? 0.0 : std::ldexp(p.mantissa, static_cast<int>(shift));
    };
    spamProb = scaled(pj);
    noSpamProb = scaled(pg);
  }
  // A scored message never shows a zero score: "0.0" marks a fixed-rule
  // verdict for the marks and the store. A product too small to show (or a
  // side without any count) shows the smallest positive double instead.
  spamProb = shownScore(spamProb);
  noSpamProb = shownScore(noSpamProb);

  // Step 17: statistics and the lines naming the sender.
  if (settings_->getBoolParam("AsDfGhJk")) {
    // The hour field is the local hour parsed from "%H", from 0 to 23.
    ClassifierLog::appendStats(statsFile, std::stoi(platform::formatLocal(platform::nowMillis(), "%H")),
                               model_->numNoSpamEmails, model_->numSpamEmails, getNumHammTokens(flags),
                               getNumJunkTokens(flags), noSpamProb, spamProb);
  }
  rt::out("Captured Tokens: " + std::to_string(n));
  errorLog(ClassifierLog::tildeLine());
  // The whole body is logged only when it contains the text "stderr".
  if (content->find("stderr") != std::string::npos) {
    errorLog(*content);
    errorLog(ClassifierLog::tildeLine());
  }
  std::string fromLine = senderLine();
  errorLog(fromLine);
  errorLog("To:      " + to.value_or(""));
  errorLog("Subject: " + Util::padRight(subject, 80));

  // Steps 19 to 21.
  if (n < 4 && Util::clickableImage(*content)) {
    errorLog("\r\n\tClickableImage and " + std::to_string(n) + " tokens");
    // With under 4 present words and a clickable image, pJ is pushed to nearly 1 and capped at 1.
    // With pG at 0.7, for example, the difference 0.3 still exceeds 0.2, so the message is junk.
    pJ += 0.99999999;
    if (pJ > 1.0) pJ = 1.0;
  }
  if (debug) tokenDump(flags);
  // The threshold is a share difference: a message at 0.6 / 0.4 is not junk, but one at 0.61 /
  // 0.39 is.
  const bool junk = pJ - pG > 0.2;
  endTime_ = platform::nowMillis();
  errorLog((junk ? "    Junk  " : " NotJunk  ") + ClassifierLog::share(pJ) + " / " + ClassifierLog::share(pG) +
           "    " + secs());
  errorLog(star);
  // The sound is played only for messages that end here as not junk, never for those decided by
  // the fixed rules.
  if (!junk) playSound();
  return junk;
}

int SpamFilter::effectiveMaxTokens(int n) const {
  if (n > 0) return n;
  rt::out("Max.Tokens = " + std::to_string(n) + " : using " + std::to_string(kDefaultMaxTokens));
  return kDefaultMaxTokens;
}

// A negative weight, which also covers a setting that reads as negative when missing, is replaced
// by kDefaultWordWeight with a notice.
double SpamFilter::weightSetting(const char* key) const {
  double w = settings_->getDoubleParam(key);
  if (w >= 0.0) return w;
  rt::out(std::string(key) + " = " + ClassifierLog::shortestDecimal(w) + " : using " +
          ClassifierLog::shortestDecimal(kDefaultWordWeight));
  return kDefaultWordWeight;
}

// A side whose order is empty, or that has no present word, gets value and mantissa of 0.01 and
// exponent 0, and used stays false.
SpamFilter::Product SpamFilter::product(const std::vector<uint8_t>& flags, int maxTokens, bool junk) {
  const std::vector<int32_t>& order = junk ? junkTots_ : goodTots_;
  Product p{0.01, 0.01, 0, false};
  if (order.empty()) return p;
  const double s = junk ? getNumberOfSpamWords() : getNumberOfNoSpamWords();
  const int32_t own = junk ? model_->numSpamEmails : model_->numNoSpamEmails;
  const int32_t other = junk ? model_->numNoSpamEmails : model_->numSpamEmails;
  double w = 1.0;
  // The side with fewer emails has its counts scaled up. With 30 good emails and 10 junk emails
  // and YSPSS at 1, the junk side's weight is 3. The larger side keeps a weight of 1.
  if (other > own) w = weightSetting(junk ? "YSPSS" : "NSPSS") * (static_cast<double>(other) / own);
  // base is the side's total word count spread over the presence list's length, added to every
  // factor.
  const double base = s / static_cast<double>(flags.size());
  // N * N as a 32-bit product, wrapping as the 32-bit arithmetic does.
  const double m = static_cast<double>(
      static_cast<int32_t>(static_cast<uint32_t>(maxTokens) * static_cast<uint32_t>(maxTokens)));
  // value multiplies directly and may underflow. mantissa and exponent keep the same product,
  // renormalized by frexp after each factor.
  double value = 1.0;
  double mantissa = 1.0;
  int64_t exponent = 0;
  int k = 0;
  for (int32_t t : order) {
    // Indexes that are negative, beyond the list, or not present are skipped and do not count
    // toward maxTokens.
    if (t < 0 || static_cast<size_t>(t) >= flags.size() || !flags[static_cast<size_t>(t)]) continue;
    const double c = model_->count(t, junk);
    // With w = 1, count 9, base 5 and N = 10, the factor is (9 + 5) / 100 = 0.14.
    const double factor = (w * c + base) / m;
    value = factor * value;
    int e = 0;
    mantissa = std::frexp(factor * mantissa, &e);
    exponent += e;
    ++k;
    // Only the first maxTokens present words in this side's order enter the product.
    if (k >= maxTokens) break;
  }
  // The 0.01 default is returned when no word entered.
  if (k == 0) return p;
  return Product{value, mantissa, exponent, true};
}

// Stores only the plain value. The scaled mantissa and exponent are dropped here.
double SpamFilter::calculateSpamProb(const std::vector<uint8_t>& flags, int maxTokens) {
  spamProb = product(flags, maxTokens, true).value;
  return spamProb;
}

double SpamFilter::calculateNoSpamProb(const std::vector<uint8_t>& flags, int maxTokens) {
  noSpamProb = product(flags, maxTokens, false).value;
  return noSpamProb;
}

int SpamFilter::getNumTokens(const std::vector<uint8_t>& flags) {
  int n = 0;
  for (uint8_t f : flags) n += f ? 1 : 0;
  return n;
}

// Counts the present words that have a positive count on the junk side, and getNumHammTokens does
// the same for the good side, so a word can count on both.
int SpamFilter::getNumJunkTokens(const std::vector<uint8_t>& flags) const {
  int n = 0;
  for (size_t i = 0; i < flags.size(); ++i) {
    if (flags[i] && model_->count(static_cast<int32_t>(i), true) > 0) ++n;
  }
  return n;
}

int SpamFilter::getNumHammTokens(const std::vector<uint8_t>& flags) const {
  int n = 0;
  for (size_t i = 0; i < flags.size(); ++i) {
    if (flags[i] && model_->count(static_cast<int32_t>(i), false) > 0) ++n;
  }
  return n;
}

int32_t SpamFilter::getNumberOfSpamWords() {
  // The total is cached once it is nonzero. A total of 0 is summed again on every call.
  if (numSpamWords_ == 0) {
    int64_t sum = 0;
    for (size_t i = 0; i < model_->frequentWords.size(); ++i) sum += model_->count(static_cast<int32_t>(i), true);
    // Summed in 64 bits, then clamped to INT32_MAX before narrowing.
    numSpamWords_ = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
  }
  return numSpamWords_;
}

int32_t SpamFilter::getNumberOfNoSpamWords() {
  if (numNoSpamWords_ == 0) {
    int64_t sum = 0;
    for (size_t i = 0; i < model_->frequentWords.size(); ++i) sum += model_->count(static_cast<int32_t>(i), false);
    numNoSpamWords_ = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
  }
  return numNoSpamWords_;
}

void SpamFilter::tokenDump(const std::vector<uint8_t>& flags) const {
  const int rows = settings_->getIntParam("Max.Tokens");
  // A Max.Tokens of 0 or less logs only an empty line.
  if (rows <= 0) {
    errorLog("");
    return;
  }
  const std::string blank(24, ' ');
  size_t junkPos = 0;
  size_t goodPos = 0;
  // nextCell: the next present word of an order, as its cell; nullopt when
  // the order is used up.
  auto nextCell = [&](const std::vector<int32_t>& order, size_t& pos, bool junk) -> std::optional<std::string> {
    // Advances pos past the words that are not present. A present word with no count yields a
    // blank cell and still uses up its place.
    while (pos < order.size()) {
      int32_t t = order[pos++];
      if (t < 0 || static_cast<size_t>(t) >= flags.size() || !flags[static_cast<size_t>(t)]) continue;
      int32_t c = model_->count(t, junk);
      if (c <= 0) return blank;
      return Util::padRight(model_->frequentWords[static_cast<size_t>(t)], 15) + "\t" + std::to_string(c) + "\t";
    }
    return std::nullopt;
  };
  std::string table;
  // Each row pairs the next present junk word with the next present good word. A row where both
  // cells are blank is dropped, and a row with one side used up pads that side with blanks.
  for (int r = 0; r < rows; ++r) {
    try {
      std::optional<std::string> left = nextCell(junkTots_, junkPos, true);
      std::optional<std::string> right = nextCell(goodTots_, goodPos, false);
      if (left && right) {
        if (!(left->starts_with(" ") && right->starts_with(" "))) table += *left + *right + "\r\n";
      } else if (left) {
        table += *left + blank + "\r\n";
      } else if (right) {
        table += blank + *right + "\r\n";
      }
    } catch (const std::exception& e) {
      // A failure in one row is printed, and the table continues with the next row.
      rt::out(ExceptionDisplay::describe(e));
    }
  }
  errorLog(table);
}

void SpamFilter::playSound() {
  if (!settings_->getBoolParam("Play.Sound")) return;
  const int64_t now = platform::nowMillis();
  const int64_t seconds = (now - lastSound_) / 1000;
  // At most one sound every 30 seconds. lastSound_ starts at 0, so the first call plays.
  if (seconds < 30 || seconds < 0) return;
  // The starter is copied under the lock and called outside it, so a slow starter does not block
  // setSoundStarter.
  std::function<void()> start;
  {
    std::lock_guard<std::mutex> guard(soundHook().mutex);
    start = soundHook().start;
  }
  if (start) {
    start();
  } else {
    defaultSound();
  }
  // The time is recorded whichever starter ran, including the default thread whose playback may
  // fail.
  lastSound_ = now;
}

}  // namespace email::filter
