// DropItems.h - what a drop onto a bucket hands over, copied at once into
// the scratch folder under names this program makes.
//
// An item is a local file (from a "text/uri-list") or raw message bytes
// ("message/rfc822"). Its kind comes from the file's extension first
// (".msg", ".eml", without case), else from its content: the compound-file
// signature is a ".msg", "From " at the start is a mailbox split into its
// messages, RFC 822 header lines are an ".eml"; anything else, and anything
// over 64 MiB, is refused and leaves nothing behind. The source's own name is
// never used as a path, and the source is never moved or deleted.
//
//   std::vector<DropSource> src{DropSource::File("/home/u/a.eml")};
//   std::vector<std::string> copies = SaveDropItems("MsgStore/Drop.tmp", src);
#ifndef QV_RETRAIN_DROPITEMS_H
#define QV_RETRAIN_DROPITEMS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv_retrain {

inline constexpr size_t kMaxDropItemBytes = 64u << 20;

enum class ItemKind { Msg, Eml, Mbox, Refused };

// ClassifyItem: the kind of an item with the given source name (may be
// empty) and bytes.
ItemKind ClassifyItem(std::string_view sourceName, std::string_view bytes);
// LooksLikeRfc822: the bytes begin with header lines of a message.
bool LooksLikeRfc822(std::string_view bytes);
// SplitMbox: the messages of a mailbox file, each without its "From " line.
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
