#include <io.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "interruption.h"
#include "temporary_files.h"

namespace mass11 {

namespace {

// The console runs this on a thread of its own; the process ends after it.
BOOL WINAPI OnConsoleInterruption(DWORD event) {
    RemoveEveryTemporaryFile();
    ExitProcess(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 128 + SIGINT : 128 + SIGTERM);
    return TRUE;
}

}  // namespace

// The console's handler runs on its own thread, so nothing is held here.
SignalsHeld::SignalsHeld() : saved_{} {}
SignalsHeld::~SignalsHeld() {}

bool RenameTemporary(const std::string &from, const std::string &to, bool replace) {
    DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
    if (MoveFileExA(from.c_str(), to.c_str(), flags)) return true;
    errno = GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS ? EEXIST
                                                                                          : EACCES;
    return false;
}

void PauseBriefly() { Sleep(1); }

void RemoveTemporaryFilesOnInterruption() { SetConsoleCtrlHandler(OnConsoleInterruption, TRUE); }

}  // namespace mass11
