// Helpers of the Windows suites: paths with the native separator and running
// a batch file through the command interpreter.
#pragma once

#include <string>

#include "platform/win32/WinApi.h"
#include "tests/TestUtil.h"

namespace wintest {

// dir\rel
std::string In(const testutil::TempDir& dir, const std::string& rel);
// UTF-16 form of a UTF-8 text (the test fails on text that is not UTF-8).
std::wstring W(const std::string& s);
// True when the program runs under Wine rather than Windows.
bool UnderWine();
// Runs the batch file with cmd.exe in the folder cwd and returns its exit code;
// -1 when it could not be started or did not end.
long RunBatch(const std::string& script, const std::string& cwd);

}  // namespace wintest
