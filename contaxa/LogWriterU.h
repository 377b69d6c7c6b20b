// LogWriterU.h - the shared plain-text log "app.log" of the address-book
// export library and the retrain tool.
//
// Every call opens the log, appends and closes it again, so several programs
// can write to the same log one after the other. A new (empty) log starts with
// a header; a log grown past MaxLogSize bytes is moved aside to the first free
// "app.l" + N before the next line goes in.
//
//   contaxa::WriteLog("Entered CreateEmailList");
//   contaxa::WriteLog("#Line");        // ten asterisks
//   contaxa::WriteLog("#CR");          // an empty line
//   contaxa::WriteLog("#Header");      // the header again
//
// Lines end in CR LF; an entry reads "[date], [time], text" with the date as
// "%x" and the time as "%X" in the C locale.
#ifndef CONTAXA_LOGWRITERU_H
#define CONTAXA_LOGWRITERU_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/MoveAside.h"

namespace contaxa {

// LogFileName: the log, relative to the current directory.
inline constexpr const char* LogFileName = "app.log";
// MaxLogSize: a log larger than this is moved aside (below 101: never).
inline constexpr int32_t MaxLogSize = 32000;

// LogWriteError: writing to a log that was opened failed (raised after the
// log has been closed).
class LogWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// WriteLog appends one entry, or the output of "#CR", "#Line" or "#Header".
// A log that cannot be opened is skipped without a word; a failed write
// raises LogWriteError.
void WriteLog(const std::string& text);
// WriteLogHeader writes the header (empty line, "LogFile_started=" date and
// time, "Path_ExeName=" the running program, empty line) into an open file.
void WriteLogHeader(std::FILE* file);
// GetLogSize: the log's size in bytes, or -1 when there is none.
int32_t GetLogSize();
// NextLogBackupName: the first "app.l" + N (N = 0, 1, ...) that does not exist.
std::string NextLogBackupName();

// SetLogClock replaces the clock that dates the lines (milliseconds since
// 1970); an empty function puts the wall clock back. For tests.
void SetLogClock(std::function<int64_t()> clock);
// SetLogMover replaces the move of a full log to its backup name; an empty
// function puts the real one back. For tests.
void SetLogMover(std::function<platform::MoveResult(const std::string& from, const std::string& to)> mover);

}  // namespace contaxa

#endif  // CONTAXA_LOGWRITERU_H
