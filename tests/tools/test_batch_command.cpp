// varnoth batch: capture sets of a folder, failures named.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/ToolTestSupport.h"

namespace {

class BatchCommand : public ToolFixture {
protected:
    void SetUp() override {
        ToolFixture::SetUp();
        std::filesystem::create_directory(Path("in"));
        const char* roles[4] = {"top", "bottom", "left", "right"};
        for (int k = 0; k < 4; ++k) WriteNoise(std::string("in/card_") + roles[k] + ".png", 66, 65, 24, k + 1);
        WriteNoise("in/pair_1.bmp", 40, 36, 24, 5);
        WriteNoise("in/pair_2.bmp", 40, 36, 24, 6);
    }
};

// Sets missing shots or holding unreadable ones, the progress lines and --force: python/tests/test_batch.py.
TEST_F(BatchCommand, ComposesEverySetAndNamesTheFailures) {
    ASSERT_EQ(Run("batch in -o out --two-method pyramid"), 1) << errors;
    // The pyramid method needs 65 x 65: the small pair is refused with the library's reason.
    EXPECT_EQ(output.rfind("batch: 1 done, 0 skipped, 1 failed", 0), 0u) << output;
    EXPECT_NE(output.find("failed: pair: HologramsSeperation2: refused"), std::string::npos) << output;

    const CImage direct = RunForImage("holo4 in/card_top.png in/card_bottom.png in/card_left.png in/card_right.png "
                                      "-o out.png");
    CImage batched;
    ASSERT_TRUE(batched.ImportFile(Path("out/card.png")));
    ASSERT_EQ(Geometry(batched), Geometry(direct));
    EXPECT_EQ(0, std::memcmp(batched.GetBits(), direct.GetBits(), direct.GetSize()));
}

TEST_F(BatchCommand, BadArgumentsAreRefused) {
    ExpectRefused("batch missing -o out", "missing: cannot read the folder");
    ExpectRefused("batch in -o out --four-method best", "unknown --four-method");
    WriteText("file", "");
    ExpectRefused("batch in -o file", "cannot create the output folder");
}

// Results in the folder of the shots would be taken for shots by the next run.
TEST_F(BatchCommand, TheFolderOfTheShotsIsRefusedForResults) {
    for (const char* out : {"in", "in/.", "./in/"}) ExpectRefused(std::string("batch in -o ") + out, "folder of the shots");
    EXPECT_FALSE(std::filesystem::exists(Path("in/card.png")));
}

// A run killed while writing leaves a temporary file only where the file system cannot write
// unnamed files; the next run removes those of this machine whose writer is gone, and no other.
TEST_F(BatchCommand, TemporaryFilesOfKilledRunsAreRemoved) {
    char host[256] = "";
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    long pidMax = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
    ASSERT_GT(pidMax, 0);
    const std::string dead = ".card.tmp" + std::to_string(pidMax + 1) + "-0@" + host + ".png";
    const std::string running = ".pair.tmp" + std::to_string(getpid()) + "-3@" + host + ".png";
    const std::string elsewhere = ".card.tmp" + std::to_string(pidMax + 1) + "-0@another-" + host + ".png";
    std::filesystem::create_directory(Path("out"));
    for (const std::string& name : {dead, running, elsewhere}) WriteText("out/" + name, "partial");
    EXPECT_EQ(Run("batch in -o out"), 0) << errors;
    EXPECT_NE(errors.find("removed 1 temporary file"), std::string::npos) << errors;
    EXPECT_FALSE(std::filesystem::exists(Path("out/" + dead)));
    for (const std::string& name : {running, elsewhere}) {
        EXPECT_TRUE(std::filesystem::exists(Path("out/" + name))) << name;
        std::filesystem::remove(Path("out/" + name));
    }
}

}  // namespace
