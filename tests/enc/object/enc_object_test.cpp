// enc_object_test.cpp - encryption objects made from key bytes and from
// digests: what each type holds and enciphers, the slots of type none, the
// refusals, the users an object calls back when it is freed, and making an
// object under failing allocations.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../enc_oracle.h"
#include "enc/object/enc_object.h"
#include "fault_loop.h"
#include "kivtest.h"
#include "psp/memory/allocator.h"

namespace {
namespace enc_object_test {

using encoracle::Bytes;

// Frees an object when the test ends, whatever it asserted.
struct Owned {
    // The destructor passes this to encryptDelete even when it is still null, as when a create
    // call fails its ASSERT and the test returns early.
    KIV_ENCRYPT enc = nullptr;
    ~Owned() { encryptDelete(enc); }
};

// Copies digestSize bytes out of the object, so the result stays usable after the object is freed;
// a type none object, whose size is 0, gives an empty vector.
Bytes digestHeld(KIV_ENCRYPT_C e) { return Bytes(e->head.digest, e->head.digest + e->head.digestSize); }

// Takes b by value because encFcn works in place: the caller's plain text stays intact and can be
// enciphered again by another object and compared.
Bytes encipher(KIV_ENCRYPT_C e, Bytes b) {
    e->head.encFcn(e->head.data, b.data(), static_cast<uint32_t>(b.size()));
    return b;
}

TEST(EncObject, EachTypeHoldsTheDigestOfItsKeyBytesAndEnciphersWithIt) {
    struct Case {
        KIV_ENC_TYPE asked;
        // Differs from the asked type only in the KIV_ENC_DEFAULT row, which must come out as
        // AES-128.
        KIV_ENC_TYPE made;
        uint32_t blocksize;
    };
    const Case cases[] = {{KIV_ENC_XOR, KIV_ENC_XOR, 1},
                          {KIV_ENC_AES128, KIV_ENC_AES128, 16},
                          {KIV_ENC_DEFAULT, KIV_ENC_AES128, 16},
                          {KIV_ENC_AES192, KIV_ENC_AES192, 16},
                          {KIV_ENC_AES256, KIV_ENC_AES256, 16}};
    const std::string key = "sixteen-key-byte";
    const Bytes plain(std::begin("a stored item of some forty bytes, or so"),
                      std::end("a stored item of some forty bytes, or so"));
    for (const Case &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.asked));
        Owned o;
        // ASSERT rather than EXPECT, since the lines below dereference the object.
        ASSERT_EQ(sOKAY, encryptCreate(c.asked, key.data(), key.size(), &o.enc));
        const KIV_ENCRYPT e = o.enc;
        // Uses the made type because the oracle chooses hash and key layout by concrete type:
        // SHA-1's 20 bytes for XOR and AES-128, SHA-256's 32 bytes for AES-192 and AES-256.
        const Bytes d = encoracle::digestOf(c.made, key);
        EXPECT_EQ(c.made, e->head.type);
        EXPECT_EQ(KIV_ENC_MAGIC, e->magic);
        EXPECT_EQ(c.blocksize, e->blocksize);
        EXPECT_EQ(d, digestHeld(e));
        // Stops here if a slot is null, because most of them are called below and a null one would
        // crash the whole test binary.
        ASSERT_TRUE(e->head.data != nullptr && e->head.encFcn != nullptr && e->head.decFcn != nullptr &&
                    e->head.setFcn != nullptr && e->head.chkFcn != nullptr && e->digestFcn != nullptr);
        const Bytes sealed = encipher(e, plain);
        EXPECT_EQ(encoracle::expectedCipher(c.made, d, plain), sealed);
        Bytes back = sealed;
        // Deciphers a copy in place, since sealed is still needed to compare with the two further
        // objects.
        e->head.decFcn(e->head.data, back.data(), static_cast<uint32_t>(back.size()));
        EXPECT_EQ(plain, back);
        // The object's digest slot is the one its type is keyed with.
        Bytes slotDigest(d.size());
        // digestFcn gets no output size, so the buffer must already have the length of the type's
        // digest, 20 or 32 bytes.
        e->digestFcn(key.data(), key.size(), slotDigest.data());
        EXPECT_EQ(d, slotDigest);

        // The create slot of an object makes the same object from the same
        // bytes (a drawer's key object), and one from the digest alone
        // matches it too.
        Owned viaSlot, viaDigest;
        ASSERT_EQ(sOKAY, e->head.creFcn(c.asked, key.data(), key.size(), &viaSlot.enc));
        // Passes the asked type here too, so a request for the default type must also resolve to
        // AES-128 when it starts from a digest.
        ASSERT_EQ(sOKAY, e->head.creDigFcn(c.asked, d.data(), static_cast<uint32_t>(d.size()), &viaDigest.enc));
        for (KIV_ENCRYPT other : {viaSlot.enc, viaDigest.enc}) {
            EXPECT_EQ(c.made, other->head.type);
            // Equal ciphertext shows that the keys agree without reading them out of the objects.
            EXPECT_EQ(sealed, encipher(other, plain));
        }
    }
}

TEST(EncObject, TypeNoneHasNoCipherAndOnlyTheSlotsThatMakeAndFree) {
    Owned o;
    // A null key is accepted here with length 0; the refusal test below expects eINVNULLARG for a
    // null key with length 4.
    ASSERT_EQ(sOKAY, encryptCreate(KIV_ENC_NONE, nullptr, 0, &o.enc));
    const KIV_ENCRYPT e = o.enc;
    EXPECT_EQ(KIV_ENC_NONE, e->head.type);
    EXPECT_EQ(0u, e->magic);
    EXPECT_EQ(nullptr, e->head.data);
    EXPECT_EQ(0u, e->head.digestSize);
    EXPECT_EQ(0u, e->blocksize);
    EXPECT_TRUE(e->head.creFcn != nullptr && e->head.creDigFcn != nullptr && e->head.delFcn != nullptr);
    // Code that may hold a type none object has to test these slots before calling them.
    EXPECT_TRUE(e->head.encFcn == nullptr && e->head.decFcn == nullptr && e->head.setFcn == nullptr &&
                e->head.chkFcn == nullptr && e->digestFcn == nullptr);
    // Users can still register with it.
    EXPECT_TRUE(e->head.addObjFcn != nullptr && e->head.removeObjFcn != nullptr);
}

TEST(EncObject, RefusalsLeaveNoObjectAndNoTag) {
    const Bytes d20(20, 1), d32(32, 2);
    struct Case {
        const char *what;
        std::function<KIV_RETCODE(KIV_ENCRYPT *)> make;
        KIV_RETCODE code;
    };
    // A digest must have exactly its type's length. The 8-byte case is refused for XOR although
    // that type's key uses only the first 8 of its 20 digest bytes.
    const Case cases[] = {
        {"type 6 from bytes", [](KIV_ENCRYPT *o) { return encryptCreate(static_cast<KIV_ENC_TYPE>(6), "k", 1, o); },
         eNOTIMPLEMENTED},
        {"type 7 from a digest",
         [&](KIV_ENCRYPT *o) { return encryptCreateDigest(static_cast<KIV_ENC_TYPE>(7), d32.data(), 32, o); },
         eNOTIMPLEMENTED},
        {"key bytes NULL with a length", [](KIV_ENCRYPT *o) { return encryptCreate(KIV_ENC_AES128, nullptr, 4, o); },
         eINVNULLARG},
        {"digest NULL", [](KIV_ENCRYPT *o) { return encryptCreateDigest(KIV_ENC_XOR, nullptr, 20, o); }, eINVNULLARG},
        {"a SHA-1 digest for AES-256",
         [&](KIV_ENCRYPT *o) { return encryptCreateDigest(KIV_ENC_AES256, d20.data(), 20, o); }, eINVARG},
        {"a SHA-256 digest for AES-128",
         [&](KIV_ENCRYPT *o) { return encryptCreateDigest(KIV_ENC_AES128, d32.data(), 32, o); }, eINVARG},
        {"a short digest for XOR", [&](KIV_ENCRYPT *o) { return encryptCreateDigest(KIV_ENC_XOR, d20.data(), 8, o); },
         eINVARG},
    };
    for (const Case &c : cases) {
        const int64_t tags = psp_liveTagCount();
        // Starts as a non-null dummy, so the null check below passes only if the refusing call
        // itself clears the output.
        KIV_ENCRYPT out = reinterpret_cast<KIV_ENCRYPT>(0x1);
        EXPECT_EQ(c.code, c.make(&out)) << c.what;
        EXPECT_EQ(nullptr, out) << c.what;
        EXPECT_EQ(tags, psp_liveTagCount()) << c.what;
    }
    // A null output pointer needs its own calls, because the loop always hands over a valid one.
    EXPECT_EQ(eINVNULLARG, encryptCreate(KIV_ENC_AES128, "k", 1, nullptr));
    EXPECT_EQ(eINVNULLARG, encryptCreateDigest(KIV_ENC_AES128, d20.data(), 20, nullptr));
}

// A user of an object: its record, and the calls its removeFcn received.
struct User {
    DB_ENC_OBJ_S reg{};
    std::vector<std::pair<KIV_ENCRYPT, void *>> *calls = nullptr;
};
// Global because forget is a plain function pointer with no room for a test's own state; the test
// clears it first, as it outlives a single run.
std::vector<std::pair<KIV_ENCRYPT, void *>> g_removeCalls;
void forget(KIV_ENCRYPT enc, void *obj) { g_removeCalls.emplace_back(enc, obj); }

TEST(EncObject, FreeingCallsBackEveryUserStillListedNewestFirst) {
    g_removeCalls.clear();
    // A bare pointer instead of Owned: the test frees the object itself through delFcn, and Owned
    // would delete it a second time.
    KIV_ENCRYPT e = nullptr;
    ASSERT_EQ(sOKAY, encryptCreate(KIV_ENC_AES256, "k", 1, &e));
    int users[4] = {};
    // The object is given the addresses of these records, so they have to live until delFcn has
    // run.
    DB_ENC_OBJ_S regs[4];
    for (int i = 0; i < 4; ++i) {
        regs[i] = DB_ENC_OBJ_S{e, &users[i], forget};
        e->head.addObjFcn(e, &regs[i]);
    }
    // The second user went first; a record without a removeFcn is skipped.
    e->head.removeObjFcn(e, &regs[1]);
    // Changed after registration, and users[3] is still expected to get no call, so the record is
    // read when the object is freed.
    regs[3].removeFcn = nullptr;
    // Four added less one removed leaves records 0, 2 and 3; the one without a removeFcn still
    // counts.
    EXPECT_EQ(3u, encryptUserCount(e));
    e->head.delFcn(e);
    // Newest first, record 3 is skipped, then 2 and 0 are called. The freed e serves only as a
    // value to compare.
    const std::vector<std::pair<KIV_ENCRYPT, void *>> want = {{e, &users[2]}, {e, &users[0]}};
    EXPECT_EQ(want, g_removeCalls);
}

// Making each type under failing allocations returns eNOMEMORY and leaves
// no tag; the next call without faults makes the object.
kivtest::FaultCase makeCase(KIV_ENC_TYPE type) {
    kivtest::FaultCase c;
    c.name = "encryptCreate type " + std::to_string(type);
    c.make = [type](PSP_UNWIND_TARGET *) {
        // Shared by op, dump and the subject itself, so the object survives between the calls and
        // is freed with the last owner.
        auto holder = std::make_shared<Owned>();
        return kivtest::FaultSubject{[holder, type] {
                                         encryptDelete(holder->enc);
                                         // Cleared before the create, so that a failing attempt
                                         // cannot leave a freed pointer for the next delete or the
                                         // destructor.
                                         holder->enc = nullptr;
                                         return encryptCreate(type, "fault", 5, &holder->enc);
                                     },
                                     [holder] {
                                         // After a failed attempt there is no object to read, so
                                         // the dump is a fixed word; otherwise it is the type
                                         // number and the digest in hex.
                                         if (holder->enc == nullptr) return std::string("none");
                                         return std::to_string(holder->enc->head.type) + " " +
                                                kivtest::hex(digestHeld(holder->enc));
                                     },
                                     {},
                                     holder};
    };
    return c;
}

TEST(EncObjectFaults, MakingAnObject) {
    for (KIV_ENC_TYPE t : {KIV_ENC_NONE, KIV_ENC_XOR, KIV_ENC_AES128, KIV_ENC_AES256})
        kivtest::runFaultLoop(makeCase(t));
}

} // namespace enc_object_test
} // namespace
