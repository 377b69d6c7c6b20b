#include "email/retrain/DropImport.h"

#include <vector>

#include "email/retrain/CorpusFiles.h"
#include "email/rt/Interrupt.h"
#include "email/rt/Log.h"
#include "email/util/Util.h"
#include "platform/Files.h"

namespace email::retrain {

namespace {

constexpr int kListings = 5;

// withCrLf ends every line (LF, CR or CR LF) of a text with CR LF.
std::string withCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 2);
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string::npos) {
      out.append(text, i, std::string::npos).append("\r\n");
      break;
    }
    out.append(text, i, end - i).append("\r\n");
    i = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return out;
}

bool isDecimalId(const std::string& id) {
  if (id.empty() || id.size() > 10) return false;
  for (char c : id)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<util::Message> readEmlFile(const std::string& path) {
  if (!platform::fileExists(path)) {
    rt::out("\r\n\r\n\t Could not find [ " + path + " ]");
    return std::nullopt;
  }
  auto text = platform::readRegularFile(path);
  if (!text) {
    rt::out("\r\n\r\n\t ERROR reading [ " + path + " ]");
    return std::nullopt;
  }
  return util::Message::parse(withCrLf(*text));
}

std::string storeIdOf(const std::string& path) {
  auto msg = readEmlFile(path);
  if (!msg) return "0";
  return std::to_string(util::Util::getMsgID(&*msg));
}

DropImport::DropImport(std::string storeDir, RecordUpdater updateMailRec, StoreIdOf idOf)
    : storeDir_(std::move(storeDir)),
      dropDir_(storeDir_ + "/New"),
      updateMailRec_(std::move(updateMailRec)),
      idOf_(std::move(idOf)) {}

bool DropImport::getDropShelfEmail() {
  if (platform::isSymlink(dropDir_)) {
    // Not followed: nothing is filed from behind a link.
    rt::out("RetrainBAO: " + dropDir_ + " is a symbolic link: no drop filed");
    return true;
  }
  if (!platform::directoryExists(dropDir_)) platform::makeDirectory(dropDir_);
  std::optional<std::vector<std::string>> names;
  for (int i = 0; i < kListings && !names; ++i) {
    names = platform::listRealDirectory(dropDir_);
    rt::sleepUninterrupted(rt::Millis(1000));
  }
  if (!names) return false;
  std::vector<std::string> good, junk;
  for (const auto& n : *names) {
    if (!isPlainFile(dropDir_ + "/" + n)) continue;
    if (isGoodName(n)) good.push_back(n);
    if (isJunkName(n)) junk.push_back(n);
  }
  for (const auto& n : good) fileDrop(n, 'H');
  for (const auto& n : junk) fileDrop(n, 'J');
  return true;
}

void DropImport::fileDrop(const std::string& name, char letter) {
  const std::string path = dropDir_ + "/" + name;
  const std::string id = idOf_(path);
  if (!isDecimalId(id) || id == "0") {
    // Every such drop would share one store name and replace the one before:
    // it stays where the user put it.
    rt::out("Moving : " + path + " =>> not filed: no store id (" + id + "), left in " + dropDir_);
    return;
  }
  const char other = letter == 'H' ? 'J' : 'H';
  const std::string target = storeDir_ + "/" + letter + id + ".eml";
  const std::string twin = storeDir_ + "/" + other + id + ".eml";
  rt::out("Moving : " + path + " =>> " + target);
  // The target is replaced in one step (a rename), so the store never lacks
  // the message in between. A list drop is moved like the others: a copy
  // left behind would be filed again at every import, over whatever the user
  // did with the message since.
  bool filed = platform::renameFile(path, target);
  if (!filed) rt::out("RetrainBAO: move failed - " + path + " stays in the drop folder");
  if (filed && platform::fileExists(twin)) {
    rt::out("    Deleting: " + twin);
    platform::deleteFile(twin);
  }
  if (filed) updateMailRec_(name, id);
}

}  // namespace email::retrain
