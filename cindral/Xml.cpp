#include "cindral/Xml.h"

#include <libxml/parser.h>
#include <libxml/xmlstring.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

#include "cindral/Cindral.h"
#include "cindral/CindralErrors.h"

namespace cindral {

namespace {

// appendSafe appends the xmlSafeText of in to out and gives how many bytes
// of in it took: all of them when final, else it stops before a multi-byte
// sequence that the next bytes may complete.
size_t appendSafe(std::string& out, std::string_view in, bool final) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t i = 0, n = in.size();
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out += (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ? '?' : char(c);
      ++i;
      continue;
    }
    int len = int(std::min<size_t>(n - i, 4));
    if (xmlGetUTF8Char(p + i, &len) >= 0 && len > 0) {
      out.append(in.substr(i, size_t(len)));
      i += size_t(len);
      continue;
    }
    if (!final && n - i < 4 && c >= 0xC0) break;
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
    ++i;
  }
  return i;
}

// Source: the answer's text as libxml2 reads it, a slice at a time, and
// repaired slice by slice when asked: no whole copy of it is ever made.
struct Source {
  static constexpr size_t kSlice = 64 * 1024;
  std::string_view text;
  bool repair = false;
  bool stop = false;  // the text ends here (a strict reading that failed)
  size_t pos = 0;
  std::string repaired;  // repaired bytes not yet read
  size_t repairedPos = 0;

  static int read(void* ctx, char* buffer, int len) {
    auto* s = static_cast<Source*>(ctx);
    if (len <= 0 || s->stop) return 0;
    if (!s->repair) {
      size_t n = std::min(size_t(len), s->text.size() - s->pos);
      std::memcpy(buffer, s->text.data() + s->pos, n);
      s->pos += n;
      return int(n);
    }
    if (s->repairedPos == s->repaired.size() && s->pos < s->text.size()) {
      s->repaired.clear();
      s->repairedPos = 0;
      size_t take = std::min(kSlice, s->text.size() - s->pos);
      s->pos += appendSafe(s->repaired, s->text.substr(s->pos, take), s->pos + take == s->text.size());
    }
    size_t n = std::min(size_t(len), s->repaired.size() - s->repairedPos);
    std::memcpy(buffer, s->repaired.data() + s->repairedPos, n);
    s->repairedPos += n;
    return int(n);
  }
};

// crowdedElement: some start tag of text holds more than kAttributesMax
// attributes and namespace declarations together. libxml2 checks each
// attribute of an element against the others before it, so such an element
// costs time in the square of its size. Every attribute libxml2 reads is a
// name, "=" and a quoted value, and a value ends at its quote or at a "<"
// (an error, after which libxml2 ends the tag): so the attributes of a tag
// that starts at a "<" are counted, never fewer than libxml2 would read, as
// the "=" signs up to its ">" or the next "<" that stand outside quotes and
// after a name (what stands before them, blanks left out, is no "=", quote
// or "<"). Every "<" is taken as the start of a tag, even inside a comment,
// a CDATA section or a processing instruction: in its recovery mode libxml2
// may end those early (at a character XML refuses, past a length limit) and
// read tags in the rest. "</", "<!" and "<?" start no tag with attributes.
// One pass over the text.
bool crowdedElement(std::string_view text) {
  size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    size_t count = 0;
    char quote = 0;
    char before = '<';  // what stands before, blanks left out
    for (++i; i < text.size(); ++i) {
      char c = text[i];
      if (c == '<') break;
      if (quote) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '>') break;
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (before == '<' && (c == '/' || c == '!' || c == '?')) break;
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '=' && before != '=' && before != '"' && before != '\'' && before != '<') {
        if (++count > kAttributesMax) return true;
      }
      before = c;
    }
  }
  return false;
}

// refuseCrowded: the answer is refused before libxml2 reads its body.
void refuseCrowded(std::string_view text) {
  if (crowdedElement(text))
    throw HttpException("XML: an element of the answer holds more than " + std::to_string(kAttributesMax) +
                        " attributes");
}

bool named(const xmlChar* uri, const xmlChar* local, const char* wantUri, const char* wantLocal) {
  return uri && std::strcmp(reinterpret_cast<const char*>(uri), wantUri) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(local), wantLocal) == 0;
}

// Reader: one pass of libxml2's parser over an answer, with SAX callbacks
// that keep only the entries' addresses and asked-for values. Entries are
// handed on in the order they start; in a repaired answer one may hold
// others, so an entry waits until those before it are done.
class Reader {
 public:
  Reader(std::string_view text, const std::vector<PropName>& props, const EntryFn& each, bool repair)
      : text_(text),
        props_(props),
        each_(each),
        repair_(repair),
        maxEntries_(kEntriesAlways + text.size() / kBytesPerEntry),
        maxFaults_(kFaultsAlways + text.size() / kBytesPerFault) {}

  // run parses; true when the answer is well-formed, else why says what was
  // wrong (a strict reading's first fatal fault). Entries still open at the
  // end of a repaired answer are handed on.
  bool run(std::string& why) {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    Source source;
    source.text = text_;
    source.repair = repair_;
    source_ = &source;
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startDocument = &Reader::onStartDocument;
    sax.startElementNs = &Reader::onStart;
    sax.endElementNs = &Reader::onEnd;
    sax.characters = &Reader::onText;
    sax.cdataBlock = &Reader::onText;
    sax.ignorableWhitespace = &Reader::onText;
    sax.internalSubset = &Reader::onDoctype;
    sax.serror = &Reader::onError;
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> ctxt(
        xmlCreateIOParserCtxt(&sax, this, &Source::read, nullptr, &source, XML_CHAR_ENCODING_NONE), &xmlFreeParserCtxt);
    if (!ctxt) throw HttpException("XML: out of memory");
    ctxt_ = ctxt.get();
    xmlCtxtUseOptions(ctxt_,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | (repair_ ? XML_PARSE_RECOVER : 0));
    xmlParseDocument(ctxt_);
    bool wellFormed = ctxt_->wellFormed != 0 && firstFault_.empty();
    why = firstFault_.empty() ? describe(xmlCtxtGetLastError(ctxt_)) : firstFault_;
    ctxt_ = nullptr;
    source_ = nullptr;
    ctxt.reset();
    if (failure_) std::rethrow_exception(failure_);
    if (doctype_) throw HttpException("XML: a document type declaration is refused");
    if (tooMany_) throw HttpException("XML: the answer holds more entries than its size allows");
    if (repair_) {
      for (auto& p : pending_) p.done = true;
      flush();
    }
    return wellFormed;
  }

  bool sawElement() const { return sawElement_; }

 private:
  static constexpr int kNoSlot = -2;
  static constexpr int kHref = -1;
  enum class Kind : unsigned char { Other, Response, Propstat, Prop };
  // Frame: one open element: what it is to its entry, and which of the
  // entry's texts (address or a value) its text goes to.
  struct Frame {
    Kind kind = Kind::Other;
    uint64_t entry = 0;
    int slot = kNoSlot;
    uint64_t slotEntry = 0;
  };
  struct Pending {
    DavEntry entry;
    bool done = false;
    bool propstat = false;  // its first propstat was seen
    bool prop = false;      // that propstat's first prop was seen
  };

  static Reader& of(void* ctx) { return *static_cast<Reader*>(ctx); }

  Pending& pending(uint64_t seq) { return pending_[size_t(seq - firstSeq_)]; }

  std::string& target(const Frame& f) {
    DavEntry& e = pending(f.slotEntry).entry;
    return f.slot == kHref ? *e.href : *e.values[size_t(f.slot)];
  }

  // guard runs a callback's work; a failure stops the parser and is thrown
  // once libxml2 has returned.
  template <class F>
  void guard(F&& work) {
    if (failure_) return;
    try {
      work();
    } catch (...) {
      failure_ = std::current_exception();
      xmlStopParser(ctxt_);
    }
  }

  // onStartDocument: libxml2 has read the byte-order mark and the XML
  // declaration and decodes the rest as they say; nothing of the body is
  // read yet. The guards read the text as it stands, so an answer is read
  // only when libxml2 reads it so too: UTF-8, or ASCII declared as such
  // (gateway answers are UTF-8).
  static void onStartDocument(void* ctx) {
    Reader& r = of(ctx);
    r.guard([&] {
      const xmlCharEncodingHandler* decoder =
          r.ctxt_->input && r.ctxt_->input->buf ? r.ctxt_->input->buf->encoder : nullptr;
      if (decoder) {
        std::string name = decoder->name ? decoder->name : "another encoding";
        if (name != "ASCII" && name != "US-ASCII")
          throw HttpException("XML: the answer is in " + name + "; only UTF-8 is read");
      }
      refuseCrowded(r.text_);
    });
  }

  static void onStart(void* ctx, const xmlChar* local, const xmlChar*, const xmlChar* uri, int, const xmlChar**, int,
                      int, const xmlChar**) {
    Reader& r = of(ctx);
    r.guard([&] { r.start(local, uri); });
  }

  void start(const xmlChar* local, const xmlChar* uri) {
    // libxml2 looks each prefix of an element up through every namespace
    // declaration in scope (the element's and its ancestors'), which it
    // holds two to a declaration.
    if (size_t(ctxt_->nsNr / 2) > kNamespacesMax)
      throw HttpException("XML: an element of the answer has more than " + std::to_string(kNamespacesMax) +
                          " namespace declarations in scope");
    sawElement_ = true;
    Frame f;
    if (!stack_.empty()) {
      const Frame& parent = stack_.back();
      if (parent.kind == Kind::Response) {
        Pending& p = pending(parent.entry);
        if (!p.entry.href && named(uri, local, Cindral::NS_DAV, "href")) {
          p.entry.href.emplace();
          f.slot = kHref;
          f.slotEntry = parent.entry;
        } else if (!p.propstat && named(uri, local, Cindral::NS_DAV, "propstat")) {
          p.propstat = true;
          f.kind = Kind::Propstat;
          f.entry = parent.entry;
        }
      } else if (parent.kind == Kind::Propstat) {
        Pending& p = pending(parent.entry);
        if (!p.prop && named(uri, local, Cindral::NS_DAV, "prop")) {
          p.prop = true;
          f.kind = Kind::Prop;
          f.entry = parent.entry;
        }
      } else if (parent.kind == Kind::Prop) {
        Pending& p = pending(parent.entry);
        for (size_t k = 0; k < props_.size(); ++k) {
          if (!p.entry.values[k] && named(uri, local, props_[k].ns.c_str(), props_[k].local.c_str())) {
            p.entry.values[k].emplace();
            f.slot = int(k);
            f.slotEntry = parent.entry;
            break;
          }
        }
      }
    }
    // Strictly an entry is a child of the root; repaired, any element below it.
    if ((repair_ ? !stack_.empty() : stack_.size() == 1) && named(uri, local, Cindral::NS_DAV, "response")) {
      if (++entries_ > maxEntries_) {
        tooMany_ = true;
        xmlStopParser(ctxt_);
        return;
      }
      pending_.emplace_back();
      pending_.back().entry.values.resize(props_.size());
      f.kind = Kind::Response;
      f.entry = firstSeq_ + pending_.size() - 1;
    }
    stack_.push_back(f);
    if (f.slot != kNoSlot) collecting_.push_back(stack_.size() - 1);
  }

  static void onEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    Reader& r = of(ctx);
    r.guard([&] { r.end(); });
  }

  void end() {
    if (stack_.empty()) return;
    Frame f = stack_.back();
    stack_.pop_back();
    if (f.slot != kNoSlot) collecting_.pop_back();
    if (f.kind == Kind::Response) {
      pending(f.entry).done = true;
      flush();
    }
  }

  void flush() {
    while (!pending_.empty() && pending_.front().done) {
      each_(pending_.front().entry);
      pending_.pop_front();
      ++firstSeq_;
    }
  }

  static void onText(void* ctx, const xmlChar* ch, int len) {
    Reader& r = of(ctx);
    if (r.collecting_.empty() || len <= 0) return;
    r.guard([&] { r.target(r.stack_[r.collecting_.back()]).append(reinterpret_cast<const char*>(ch), size_t(len)); });
  }

  static void onDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    // Gateway answers have no document type; one would bring entities.
    Reader& r = of(ctx);
    r.doctype_ = true;
    xmlStopParser(r.ctxt_);
  }

  // describe: "line N: message" of a fault, "" for none.
  static std::string describe(const xmlError* e) {
    if (!e || !e->message) return "";
    std::string m = e->message;
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    std::replace(m.begin(), m.end(), '\n', ' ');
    return "line " + std::to_string(e->line) + ": " + m;
  }

  // onError: faults are never printed. Each costs some time: a strict
  // reading ends at its first fatal one, a repaired one after maxFaults_
  // (the text is cut there; libxml2 would go on raising a fault for every
  // bad byte of a large answer).
  static void onError(void* ctx, xmlErrorPtr e) {
    Reader& r = of(ctx);
    if (r.repair_) {
      if (++r.faults_ > r.maxFaults_) r.source_->stop = true;
      return;
    }
    if (!e || e->level != XML_ERR_FATAL || !r.firstFault_.empty()) return;
    try {
      r.firstFault_ = describe(e);
    } catch (...) {
    }
    if (r.firstFault_.empty()) r.firstFault_ = "not well-formed";  // no allocation
    r.source_->stop = true;
  }

  std::string_view text_;
  const std::vector<PropName>& props_;
  const EntryFn& each_;
  bool repair_;
  size_t maxEntries_;
  size_t maxFaults_;
  size_t faults_ = 0;
  xmlParserCtxtPtr ctxt_ = nullptr;
  Source* source_ = nullptr;
  std::string firstFault_;  // of a strict reading
  std::vector<Frame> stack_;
  std::vector<size_t> collecting_;  // positions in stack_ of the frames whose text is kept
  std::deque<Pending> pending_;
  uint64_t firstSeq_ = 0;
  size_t entries_ = 0;
  bool sawElement_ = false;
  bool doctype_ = false;
  bool tooMany_ = false;
  std::exception_ptr failure_;
};

std::string notWellFormed(const std::string& why) {
  return "XML: the answer is not a well-formed document" + (why.empty() ? "" : " (" + why + ")");
}

}  // namespace

void readAnswer(std::string_view text, const std::vector<PropName>& props, const EntryFn& each) {
  Reader reader(text, props, each, false);
  std::string why;
  if (!reader.run(why) || !reader.sawElement()) throw HttpException(notWellFormed(why));
}

std::string readListing(std::string_view text, const std::vector<PropName>& props,
                        const std::function<void(const std::string& problem)>& again, const EntryFn& each) {
  std::string why;
  {
    Reader reader(text, props, each, false);
    if (reader.run(why) && reader.sawElement()) return "";
  }
  // again comes before the repaired reading's first entry, and only when
  // that reading finds an element.
  std::string problem = why.empty() ? "not well-formed" : why;
  bool told = false;
  auto tell = [&] {
    if (!told) again(problem);
    told = true;
  };
  EntryFn next = [&](DavEntry& e) {
    tell();
    each(e);
  };
  Reader repaired(text, props, next, true);
  std::string ignored;
  repaired.run(ignored);
  if (!repaired.sawElement()) throw HttpException(notWellFormed(why));
  tell();
  return problem;
}

std::string xmlSafeText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendSafe(out, s, true);
  return out;
}

}  // namespace cindral
