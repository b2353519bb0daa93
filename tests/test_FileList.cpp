#include <gtest/gtest.h>

#include "core/FileItem.h"
#include "core/FileList.h"
#include "tests/TestUtil.h"

using namespace testutil;

TEST(ScanSmoke, FindsDuplicates) {
    TempDir dir;
    WriteFile(dir / "a.txt", "same");
    WriteFile(dir / "b.txt", "same");
    WriteFile(dir / "c.txt", "other");
    LoopSync sync;
    WFileList session;
    std::vector<std::string> events;
    bool finished = false;
    auto* worker = new FLThread(true, sync);
    worker->OnStatus = [&](const std::string& s) { events.push_back(s); };
    worker->OnTerminate = [&] { finished = true; };
    session.StartFolder(dir.path());
    worker->Session = &session;
    ASSERT_TRUE(worker->Start());
    sync.PumpUntil([&] { return finished; });
    FLThread::WaitForReleasedWorkers();
    EXPECT_EQ(events.back(), "Found 3 files with 1 duplicate(s)");
    EXPECT_EQ(session.FileMap.Count, 1);
}
