// VBuffer: sharing and copy on write, slices, resizing, truncation (with the cut-off bytes cleared), wiping,
// and Base64 against RFC 4648 with the SSSE3 kernel on and forced off.
#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VCpuFeatures.h"

#include "ReadOnlyMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// The header lies directly before the bytes, so stepping back by its size from Data() reaches the
// reference count.
int Refs(const VBuffer &b) {
    return reinterpret_cast<const VBufferHeader *>(b.Data() - sizeof(VBufferHeader))->refs;
}

// Forces the portable Base64 path for the life of the object.
struct PortableOnly {
    PortableOnly() { VCpuSetFeatureMaskForTesting(0); }
    // Puts back the full mask, not the one that was set before, so these objects must not be
    // nested.
    ~PortableOnly() { VCpuSetFeatureMaskForTesting(0xFFFFFFFFu); }
};

VBuffer FromText(const char *text) {
    return VBuffer(text, static_cast<int>(strlen(text)));
}

TEST(VBuffer, SharedEmptyInstanceLivesInReadOnlyMemory) {
    // Writing to such memory would crash, so copying or releasing a null buffer must not touch its
    // reference count.
    EXPECT_TRUE(IsReadOnlyMemory(VBuffer().Data()));
}

TEST(VBuffer, ConstructionAndNull) {
    VBuffer null;
    EXPECT_TRUE(null.IsNull());
    // Even a null buffer has a usable data address, so callers need not test the pointer.
    EXPECT_NE(null.Data(), nullptr);
    EXPECT_EQ(null.GetSize(), 0);
    EXPECT_TRUE(VBuffer(0).IsNull());
    EXPECT_TRUE(VBuffer(-1).IsNull());
    EXPECT_TRUE(VBuffer(kVBufferMaxSize + 1).IsNull());
    VBuffer zeros(5);
    ASSERT_EQ(zeros.GetSize(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(zeros.GetAt(static_cast<unsigned>(i)), 0);
    }
    // Reading one past the end answers 0 instead of touching memory outside the buffer.
    EXPECT_EQ(zeros.GetAt(5), 0);
    VBuffer fromNull(nullptr, 3);
    EXPECT_EQ(fromNull.GetSize(), 3);
    EXPECT_EQ(fromNull.GetAt(2), 0);
    VBuffer bytes = FromText("xyz");
    EXPECT_EQ(bytes.GetAt(1), 'y');
}

TEST(VBuffer, SharingAndAssignment) {
    VBuffer a = FromText("abc");
    VBuffer b(a);
    EXPECT_EQ(a.Data(), b.Data());
    EXPECT_EQ(Refs(a), 2);
    b = VBuffer();
    EXPECT_TRUE(b.IsNull());
    EXPECT_EQ(Refs(a), 1);
    VBuffer c = FromText("zz");
    c = a;
    EXPECT_EQ(c.Data(), a.Data());
    VBuffer d(static_cast<VBuffer &&>(c));
    EXPECT_TRUE(c.IsNull());
    // The move handed c's reference to d, so the holders are a and d and the count did not rise.
    EXPECT_EQ(Refs(a), 2);
    VBuffer e = FromText("e");
    e = static_cast<VBuffer &&>(d);
    EXPECT_EQ(e.Data(), a.Data());
    // Move assignment swaps the two buffers: d now holds the "e" that belonged to the target.
    EXPECT_EQ(d.GetAt(0), 'e');
}

TEST(VBuffer, SliceTable) {
    VBuffer b = FromText("0123456789");
    struct Case {
        int begin, end;
        const char *expected; // null: the null buffer
    };
    // The end is exclusive. An empty, reversed or out-of-range request gives the null buffer and
    // is not clamped to the valid part.
    const Case cases[] = {{0, 10, "0123456789"}, {2, 5, "234"},    {3, 3, nullptr}, {5, 4, nullptr},
                          {0, 11, nullptr},      {-1, 4, nullptr}, {9, 10, "9"}};
    for (const Case &c : cases) {
        VBuffer s = b.Slice(c.begin, c.end);
        if (c.expected == nullptr) {
            EXPECT_TRUE(s.IsNull()) << c.begin << "," << c.end;
            continue;
        }
        ASSERT_EQ(s.GetSize(), static_cast<int>(strlen(c.expected)));
        EXPECT_EQ(memcmp(s.Data(), c.expected, strlen(c.expected)), 0);
        // A slice is a copy, even when it covers the whole buffer as {0, 10} does.
        EXPECT_NE(s.Data(), b.Data());
    }
}

TEST(VBuffer, ResizeAndTruncate) {
    VBuffer a = FromText("abcdef");
    VBuffer shared(a);
    ASSERT_TRUE(shared.Resize(6)); // unshares with the same bytes
    EXPECT_NE(shared.Data(), a.Data());
    EXPECT_EQ(memcmp(shared.Data(), "abcdef", 6), 0);
    ASSERT_TRUE(shared.Resize(8));
    EXPECT_EQ(shared.GetSize(), 8);
    EXPECT_FALSE(shared.Resize(-1));
    EXPECT_FALSE(shared.Resize(kVBufferMaxSize + 1));
    // The two refused sizes must leave the buffer as it was.
    EXPECT_EQ(shared.GetSize(), 8);
    ASSERT_TRUE(shared.Resize(0));
    EXPECT_TRUE(shared.IsNull());

    VBuffer other(a);
    a.Truncate(3); // shared: a copy of the first bytes, the other holder keeps its size
    EXPECT_EQ(a.GetSize(), 3);
    EXPECT_EQ(other.GetSize(), 6);
    // Truncate only shortens: a length above the current size changes nothing.
    a.Truncate(10);
    EXPECT_EQ(a.GetSize(), 3);
    const uint8_t *block = other.Data();
    other.Release();
    VBuffer alone = FromText("secret-tail");
    const uint8_t *data = alone.Data();
    alone.Truncate(6); // in place: the cut-off bytes are cleared
    EXPECT_EQ(alone.Data(), data);
    EXPECT_EQ(memcmp(data, "secret", 6), 0);
    // Reading beyond the new size is valid only because the block stayed in place. "secret-tail"
    // has 11 bytes, so 6 to 10 are the ones cut off.
    for (int i = 6; i < 11; ++i) {
        EXPECT_EQ(data[i], 0) << i;
    }
    alone.Truncate(0);
    EXPECT_TRUE(alone.IsNull());
    (void)block;
}

TEST(VBuffer, WipeAndSecureRelease) {
    VBuffer key = FromText("key-bytes");
    VBuffer holder(key);
    key.Wipe(); // shared: this holder gets zeros, the other keeps its bytes
    ASSERT_EQ(key.GetSize(), 9);
    EXPECT_EQ(key.GetAt(0), 0);
    EXPECT_EQ(memcmp(holder.Data(), "key-bytes", 9), 0);
    key.Release();
    VBuffer copy(holder);
    // The bytes are shared with holder, so this may drop the reference but must not clear them.
    copy.SecureRelease();
    EXPECT_TRUE(copy.IsNull());
    EXPECT_EQ(memcmp(holder.Data(), "key-bytes", 9), 0);
    const uint8_t *data = holder.Data();
    // holder is now the only owner, so the wipe happens in place and the address stays the same.
    holder.Wipe();
    EXPECT_EQ(holder.Data(), data);
    EXPECT_EQ(holder.GetAt(8), 0);
    // The shared empty instance is read-only, so both calls must return without writing to it.
    VBuffer().Wipe();
    VBuffer().SecureRelease();
}

TEST(VBuffer, AttachDetachAcquire) {
    VBuffer a = FromText("abc");
    // The extra reference now belongs to the test. Attach takes it over without counting again and
    // Detach hands it back, so the count is still 2 once c holds it.
    VBufferHeader *header = a.AcquireData();
    EXPECT_EQ(header->refs, 2);
    VBuffer b;
    b.Attach(header + 1);
    EXPECT_EQ(b.Data(), a.Data());
    uint8_t *raw = b.Detach();
    EXPECT_TRUE(b.IsNull());
    VBuffer c;
    c.Attach(raw);
    EXPECT_EQ(Refs(a), 2);
    // The shared empty instance is not counted: its count stays at -1.
    EXPECT_EQ(VBuffer().AcquireData()->refs, -1);
}

TEST(VBuffer, Base64Rfc4648Vectors) {
    const char *vectors[][2] = {{"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (auto &v : vectors) {
        EXPECT_STREQ(FromText(v[0]).ToBase64().CStr(), v[1]);
    }
    EXPECT_TRUE(VBuffer().ToBase64().IsNull());
}

TEST(VBuffer, Base64KernelMatchesPortablePath) {
    std::mt19937 random(1234);
    // The sizes lie around 16 and 28, where the kernel takes on one more group of 12 bytes, and
    // include lengths with every remainder modulo 3.
    for (int size : {15, 16, 17, 27, 28, 29, 40, 255, 1000, 4099}) {
        VBuffer b(size, false);
        for (int i = 0; i < size; ++i) {
            b.Data()[i] = static_cast<uint8_t>(random());
        }
        VStringA fast = b.ToBase64();
        VStringA portable;
        {
            // The mask is 0 only inside this scope, so the next size starts with the kernel
            // available again.
            PortableOnly force;
            portable = b.ToBase64();
        }
        ASSERT_EQ(fast.GetLength(), 4 * ((size + 2) / 3));
        EXPECT_TRUE(fast.Equals(portable)) << size;
    }
}

TEST(VBuffer, Base64KernelConsumesWholeGroups) {
    if (!VCpuHasFeature(kVCpuSsse3)) {
        GTEST_SKIP() << "no SSSE3";
    }
    uint8_t input[64] = {};
    char output[96];
    for (int length : {15, 16, 27, 28, 40, 64}) {
        int consumed = VBase64EncodeSsse3(input, output, length);
        // The kernel takes groups of 12 bytes and leaves at least 4 for the portable code. 27
        // gives 23 / 12 * 12 = 12, 28 gives 24, and 15 is too short for any.
        int expected = length >= 16 ? (length - 4) / 12 * 12 : 0;
        EXPECT_EQ(consumed, expected) << length;
    }
}

TEST(VBuffer, SharedCopiesAcrossThreads) {
    VBuffer base = FromText("shared bytes");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&base] {
            for (int i = 0; i < 2000; ++i) {
                VBuffer copy(base);
                VBuffer mine(copy);
                if (i % 2 == 0) {
                    // The block is shared with copy and base, so both the wipe and the truncation
                    // must work on a private copy.
                    mine.Wipe();
                } else {
                    mine.Truncate(3);
                }
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    // After the joins only base is left. A lost update of the count in any thread would leave
    // another number here.
    EXPECT_EQ(Refs(base), 1);
    EXPECT_EQ(memcmp(base.Data(), "shared bytes", 12), 0);
}

} // namespace
