// DropItems.h - what a drop onto a bucket hands over, copied at once into
// the scratch folder under names this program makes.
//
// An item is a local file (from a "text/uri-list") or raw message bytes
// ("message/rfc822"). Its kind comes from the file's extension first
// (".msg", ".eml", without case), else from its content: the compound-file
// signature is a ".msg", "From " at the start is a mailbox split into its
// messages, RFC 822 header lines are an ".eml"; anything else, and anything
// over 64 MiB, is refused and leaves nothing behind. A local file is read
// only when it is a regular file (a FIFO or device is refused without
// waiting). A mailbox gives at most 10,000 messages. The source's own name
// is never used as a path, and the source is never moved or deleted.
//
//   std::vector<DropSource> src{DropSource::File("/home/u/a.eml")};
//   std::vector<std::string> copies = SaveDropItems("MsgStore/Drop.tmp", src);
#ifndef QV_RETRAIN_DROPITEMS_H
#define QV_RETRAIN_DROPITEMS_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_retrain {

inline constexpr size_t kMaxDropItemBytes = 64u << 20;
inline constexpr size_t kMaxMboxMessages = 10000;

enum class ItemKind { Msg, Eml, Mbox, Refused };

// ClassifyItem: the kind of an item with the given source name (may be
// empty) and bytes.
ItemKind ClassifyItem(std::string_view sourceName, std::string_view bytes);
// LooksLikeRfc822: the bytes begin with header lines of a message.
bool LooksLikeRfc822(std::string_view bytes);
// ForEachMboxMessage hands each message of a mailbox to visit, in order,
// without its "From " line and with one level of ">From " quoting undone
// (">From " and ">>From " at a line's start lose one ">"); visit answers
// false to stop. Only one message is held at a time.
void ForEachMboxMessage(std::string_view bytes, const std::function<bool(std::string&&)>& visit);
// SplitMbox: every message of a (small) mailbox, as ForEachMboxMessage.
std::vector<std::string> SplitMbox(std::string_view bytes);

struct DropSource {
  std::string localFile;  // a local file, or
  std::string bytes;      // raw message bytes when localFile is empty
  static DropSource File(std::string path) { return DropSource{std::move(path), {}}; }
  static DropSource Bytes(std::string b) { return DropSource{{}, std::move(b)}; }
};

// SaveDropItems copies every accepted item into scratchDir (one file per
// message, named by this program, extension ".msg" or ".eml") and gives
// their paths in the order dropped.
std::vector<std::string> SaveDropItems(const std::string& scratchDir, const std::vector<DropSource>& sources);

}  // namespace qv_retrain

#endif  // QV_RETRAIN_DROPITEMS_H
