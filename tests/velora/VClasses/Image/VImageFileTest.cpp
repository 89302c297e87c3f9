// The image base class's front doors, seen through the PNG reader: loading from buffers and files, probing,
// and saving through the atomic writer, in a fresh temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "PngBuilder.h"
#include "velora/VClasses/Image/VPngFile.h"

using namespace pngtest;

namespace {

class VImageFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velora-image-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::system(("chmod -R u+w '" + dir_ + "' && rm -rf '" + dir_ + "'").c_str());
    }
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    static void Write(const std::string &path, const Bytes &bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    static Bytes Read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int Entries() const {
        return std::system(("test $(ls -A '" + dir_ + "' | wc -l) -eq 0").c_str()) == 0 ? 0 : 1;
    }
    std::string Listing() const {
        std::string list;
        std::system(("ls -A '" + dir_ + "' > '" + dir_ + ".list'").c_str());
        std::ifstream in(dir_ + ".list");
        list.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::remove((dir_ + ".list").c_str());
        return list;
    }

    std::string dir_;
};

Bytes SmallPng() {
    return Png(Ihdr(2, 1, 8, 0), {Idat(Rows({{3, 4}}))});
}

TEST_F(VImageFileTest, LoadBufferAndProbe) {
    VPngFile png;
    const Bytes file = SmallPng();
    VBuffer good(file.data(), static_cast<int>(file.size()));
    ASSERT_TRUE(png.LoadBuffer(good));
    EXPECT_TRUE(png.IsLoaded());

    // An empty buffer clears a previous load.
    VBuffer empty;
    EXPECT_FALSE(png.LoadBuffer(empty));
    EXPECT_EQ(png.ErrorCode(), 2);
    EXPECT_STREQ(png.ErrorMessage().CStr(), "buffer is empty");
    EXPECT_FALSE(png.IsLoaded());

    // Load forwards to LoadBuffer; a later success clears the error.
    EXPECT_TRUE(png.Load(good));
    EXPECT_EQ(png.ErrorCode(), 0);
    EXPECT_STREQ(png.ErrorMessage().CStr(), "");

    EXPECT_FALSE(png.ProbeBuffer(empty));
    EXPECT_TRUE(png.ProbeBuffer(good));
    VBuffer short44(file.data(), 44); // the signature, but shorter than the smallest complete file
    EXPECT_FALSE(png.ProbeBuffer(short44));

    png.SetError(5, nullptr);
    EXPECT_EQ(png.ErrorCode(), 5);
    EXPECT_STREQ(png.ErrorMessage().CStr(), "");
    png.ClearError();
    EXPECT_EQ(png.ErrorCode(), 0);
}

TEST_F(VImageFileTest, LoadFileCases) {
    VPngFile png;
    EXPECT_FALSE(png.LoadFile(nullptr));
    EXPECT_EQ(png.ErrorCode(), 8);
    EXPECT_STREQ(png.ErrorMessage().CStr(), "invalid file path");
    EXPECT_FALSE(png.LoadFile(""));
    EXPECT_EQ(png.ErrorCode(), 8);

    EXPECT_FALSE(png.LoadFile(Path("missing.png").c_str()));
    EXPECT_EQ(png.ErrorCode(), 2);
    EXPECT_STREQ(png.ErrorMessage().CStr(), "file not found or empty");
    Write(Path("empty.png"), {});
    EXPECT_FALSE(png.LoadFile(Path("empty.png").c_str()));
    EXPECT_EQ(png.ErrorCode(), 2);

    Write(Path("a.png"), SmallPng());
    ASSERT_TRUE(png.LoadFile(Path("a.png").c_str()));
    ASSERT_EQ(png.DecodeRgba().GetSize(), 8);
    EXPECT_EQ(png.Pixel(1, 0), 0xFF040404u);

    Write(Path("junk.png"), Bytes(64, 'j'));
    EXPECT_FALSE(png.LoadFile(Path("junk.png").c_str()));
    EXPECT_EQ(png.ErrorCode(), 4);
    EXPECT_FALSE(png.IsLoaded());
}

TEST_F(VImageFileTest, SaveFileWritesAtomically) {
    VPngFile png;
    // Nothing loaded: nothing to write, no file made.
    EXPECT_FALSE(png.SaveFile(Path("never.png").c_str()));
    EXPECT_EQ(Entries(), 0);
    EXPECT_FALSE(png.SaveFile(""));
    EXPECT_FALSE(png.SaveFile(nullptr));

    const Bytes file = SmallPng();
    VBuffer bytes(file.data(), static_cast<int>(file.size()));
    ASSERT_TRUE(png.LoadBuffer(bytes));

    // A file the user keeps under "<target>.tmp" is left alone.
    Write(Path("x.png.tmp"), {'k', 'e', 'e', 'p'});
    Write(Path("x.png"), {'o', 'l', 'd'});
    ASSERT_TRUE(png.SaveFile(Path("x.png").c_str()));
    EXPECT_EQ(Read(Path("x.png")), file);
    EXPECT_EQ(Read(Path("x.png.tmp")), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(Listing(), "x.png\nx.png.tmp\n");
    EXPECT_EQ(png.ErrorCode(), 0);

    // A folder that cannot be written: false, the target unchanged, nothing left behind.
    if (geteuid() != 0) {
        mkdir(Path("locked").c_str(), 0700);
        Write(Path("locked/y.png"), {'o', 'l', 'd'});
        chmod(Path("locked").c_str(), 0500);
        EXPECT_FALSE(png.SaveFile(Path("locked/y.png").c_str()));
        EXPECT_EQ(Read(Path("locked/y.png")), (Bytes{'o', 'l', 'd'}));
        chmod(Path("locked").c_str(), 0700);
    }
    // A missing folder fails the same way (this also holds for root).
    EXPECT_FALSE(png.SaveFile(Path("no/such/z.png").c_str()));
    // A target that is a folder cannot be replaced; it stays, and no temporary file remains beside it.
    mkdir(Path("dir.png").c_str(), 0700);
    EXPECT_FALSE(png.SaveFile(Path("dir.png").c_str()));
    struct stat st {};
    ASSERT_EQ(stat(Path("dir.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(Listing(), "dir.png\nx.png\nx.png.tmp\n");
}

} // namespace
