/*
 * Reads the global address list from the directory session into the shared AddressList, and turns
 * session status codes into log lines. GetGAL first runs MAPILocalInit, which sets ready_ only
 * when initialize, logon and openAddressBook all succeed. It then opens the root, takes the
 * hierarchy rows and opens each container, reading only those named "global address list" in any
 * case. Failures before the containers only log and return, while a container that cannot be
 * opened throws. MAPILocalDone closes the session and clears ready_; the caller runs it on both
 * the normal and the throwing path.
 */
#include "contaxa/GalReader.h"

#include <stdexcept>

#include "common/Cp1252.h"

namespace contaxa {

// Each listed logon code gets its own fixed text; any other nonzero code gets the generic one.
std::string logonErrorText(uint32_t code) {
  switch (code) {
    case kLogonTooManySessions:
      return "Error : The user had too many sessions open simultaneously. No session handle was returned.";
    case kLogonFailed:
      return "Error : The logon did not succeed, either because one or more of the parameters to Profile were "
             "invalid or because there were too many sessions open already.";
    case kLogonCancelled:
      return "Error : The user canceled the operation, typically by choosing the Cancel button in a dialog box.";
    case kLogonNotConfigured:
      return "Error : A service provider has not been configured, and therefore the operation did not complete.";
    case kLogonBusy:
      return "Error : MAPI serializes all logons through a mutex. This is returned if the another thread held the "
             "mutex.";
    default:
      return "Error : The logon did not succeed";
  }
}

// Two codes share the invalid-parameter text; any code not listed gives "MAPI Error!".
std::string initErrorText(uint32_t code) {
  switch (code) {
    case 0x80040106:
    case 0x80070057:
      return "Invalid parameter or flag!";
    case 0x80040108:
      return "May fail if system resources are exhausted.";
    case 0x8004010E:
      return "Not enough system resources were available to complete the operation.";
    case 0x80040110:
      return "The version of OLE installed on the workstation is not compatible with this version of MAPI.";
    case 0x80040112:
      return "MAPI sets up context specific to the current process.\rFailures may occur on Win16 if the number of "
             "processes exceeds a certain number,\ror on any system if available memory is exhausted.";
    case 0x80040117:
      return "The keys required by MAPI could not be initialized.";
    case 0x80040605:
      return "The MAPI profile provider has encountered an error.";
    default:
      return "MAPI Error!";
  }
}

void GalReader::MAPILocalInit(uint32_t flags) {
  log_("Entered MAPILocalInit");
  bool ok = false;
  const uint32_t init = dir_.initialize();
  if (init == 0) {
    // The caller's flags are ORed with 0x22, so those bits are set on every logon.
    const uint32_t logon = dir_.logon(flags | 0x22);
    if (logon == 0) {
      log_("Logon Succeeded");
      DirStatus s = dir_.openAddressBook();
      if (s.ok) {
        log_("Opened Address Book");
        ok = true;
      } else if (s.extended) {
        // With no extended detail nothing is logged here, only the later "MAPI ERROR"; an empty
        // detail names the failed call instead.
        log_(s.extended->empty() ? "Error : Can't perform Session.OpenAddressBook" : "Error : " + *s.extended);
      }
    } else {
      log_(logonErrorText(logon));
    }
  } else {
    log_(initErrorText(init));
  }
  ready_ = ok;
  if (!ready_) log_("MAPI ERROR");
  log_("Exiting MAPILocalInit");
}

// No detail gives the generic line, an empty detail names the step, and a non-empty detail is
// logged as it stands.
void GalReader::logStepFailure(const DirStatus& s, const std::string& step) {
  if (!s.extended) {
    log_("MAPI Error");
  } else {
    log_(s.extended->empty() ? "Error : Can't perform " + step : "Error : " + *s.extended);
  }
}

void GalReader::GetGAL() {
  log_("Entered GetGAL");
  MAPILocalInit(0x40);
  if (!ready_) {
    log_("Warning : Unable to load MS Exchange Global Address Book.");
    // The notice prefers the session's own failure text and falls back to the fixed one. Returning
    // without a throw lets the export go on with the local addresses.
    notifier_.warn(dir_.failureNotice().value_or(kGalNotice));
    return;
  }
  log_("Loaded Exchange Global Address Book.");
  DirStatus s = dir_.openRoot();
  if (!s.ok) {
    logStepFailure(s, "lppAdrBook.OpenEntry");
    log_("Exiting GetGAL");
    return;
  }
  log_("Opened Address Book.");
  std::vector<HierarchyRow> rows;
  s = dir_.hierarchy(rows);
  if (!s.ok) {
    logStepFailure(s, "GetHierarchyTable");
    log_("Exiting GetGAL");
    return;
  }
  log_("Retrieved Table Structure");
  // These lines are logged unconditionally once the hierarchy has been read.
  log_("Memory Allocated");
  log_("Set Columns");
  log_("Retrieved Row Count");
  log_("Queried Rows");
  for (const HierarchyRow& row : rows) {
    ContainerProps props;
    DirStatus opened = dir_.openContainer(row.entryId, props);
    if (!opened.ok) {
      // A container that cannot be read fails the whole read: a list with
      // part of the directory must not replace the previous one.
      logStepFailure(opened, "OpenEntry");
      throw std::runtime_error("cannot read a container of the global address list");
    }
    // Containers with no distinguished name, and view containers marked _ABViews_, are skipped
    // only after they opened, so a failure to open them still fails the read.
    if (props.distinguishedName.empty() || props.distinguishedName.find("_ABViews_") != std::string::npos) continue;
    // The comparison ignores ASCII case, and every container with that name is read; the list
    // drops any duplicates between them.
    if (common::asciiLower(props.displayName) == "global address list") readContainer(row.entryId);
  }
  log_("Exiting GetGAL");
}

void GalReader::readContainer(const std::string& entryId) {
  std::vector<std::string> addresses;
  std::string failedStep;
  DirStatus s = dir_.contents(entryId, addresses, failedStep);
  if (!s.ok) {
    // A failed contents read is logged when there is detail and skipped without throwing, unlike a
    // failed open.
    if (s.extended) log_(s.extended->empty() ? "Error : Can't perform " + failedStep : "Error : " + *s.extended);
    return;
  }
  for (std::string& a : addresses) list_.add(std::move(a));
}

void GalReader::MAPILocalDone() {
  dir_.done();
  // Clearing ready_ means a later GetGAL has to log on again before it reads.
  ready_ = false;
}

}  // namespace contaxa
