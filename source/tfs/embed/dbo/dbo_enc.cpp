// dbo_enc.cpp - the pass-code check at open, and the per-drawer keys of
// saving and loading: the item zero of every drawer carries the check value
// (dbKey) of the database's pass code and the drawer's own key (drawerKey),
// enciphered with the database's key. The open decodes the item zero of
// every system drawer, so a write of one is checked here first: an item
// zero the open could not decode would refuse every later open.

#include <cstring>

#include "tfs/embed/dbo/dbo.h"
#include "base/stored/encrypt_head.h"
#include "base/stored/item_frame.h"
#include "base/stored/item_zero.h"
#include "psp/psp.h"
#include "base/schema/schema.h"
#include "psp/tag_new.h"

namespace {

constexpr uint8_t kNoKey[16] = {};

// Decodes the frame of an item zero (compress_buffer) into iz: item zero is
// stored in clear, only its drawer key is enciphered.
KIV_RETCODE decodeItemZero(KIV_BUFFER *compress_buffer, B_DECODER decoder, KIV_BUFFER *decode_buffer, LZMA lzma,
                           KIV_ITEM_ZERO *iz, PSP_MEMTAG tag) {
    KIV_ITEM_FORMAT format = KIV_ITEM_FORMAT_COMPACT;
    b_buffReset(decode_buffer);
    KIV_TRY(obj_convert_in(decode_buffer, compress_buffer, nullptr, &format, lzma));
    KIV_TRY(b_decoderSeek(decoder, 0));
    return format == KIV_ITEM_FORMAT_EXPANDED ? iz_unpack_expanded(iz, decoder, tag)
                                              : iz_unpack_compact(iz, decoder, tag);
}

// Reads and decodes the drawer's item zero into iz; *found false when it
// does not exist.
KIV_RETCODE readItemZero(KIV_BUFFER *compress_buffer, B_DECODER decoder, KIV_BUFFER *decode_buffer, LZMA lzma, DBO *dbo,
                         DBOI_DISK *scratch, KIV_DRAWER drawer, KIV_ITEM_ZERO *iz, bool *found, PSP_MEMTAG tag) {
    KIV_ITEMS items{};
    items.drawerId = drawer;
    items.count = 1;
    items.items[0].drawerId = drawer;
    items.items[0].slot = 0;
    items.items[0].buffer = compress_buffer;
    b_buffReset(compress_buffer);
    KIV_TRY(dbo_read_items(dbo, scratch, &items));
    *found = items.items[0].state == KIV_ITEM_EXIST && compress_buffer->len != 0;
    if (!*found) return sOKAY;
    return decodeItemZero(compress_buffer, decoder, decode_buffer, lzma, iz, tag);
}

// The check of one item zero's dbKey against enc (or against no pass code).
bool checkValueMatches(const KIV_ENCRYPT_HEAD *head, const KIV_ITEM_ZERO &iz) {
    return head != nullptr ? head->chkFcn(head->data, iz.dbKey) != 0
                           : std::memcmp(iz.dbKey, kNoKey, sizeof kNoKey) == 0;
}

// Deletes an object made by a create slot.
void deleteEnc(KIV_ENCRYPT enc) {
    if (enc == nullptr) return;
    const auto *head = reinterpret_cast<const KIV_ENCRYPT_HEAD *>(enc);
    if (head->delFcn != nullptr) head->delFcn(enc);
}

// The scratch state of reading item zeros.
struct ItemZeroReader {
    KIV_BUFFER *compress_buffer;
    B_DECODER decoder;
    KIV_BUFFER *decode_buffer;
    LZMA lzma;
    DBO *dbo;
    PSP_MEMTAG tag;
};

// Calls visit(drawer, item zero) for every drawer of sch (the system schema
// for NULL) whose item zero exists and whose check value passes; the first
// failure (eINVENCRYPT for a check value that does not) ends the walk.
template <class Visit>
KIV_RETCODE forEachItemZero(const ItemZeroReader &r, SCH_INFO_C sch, const KIV_ENCRYPT_HEAD *head, Visit &&visit) {
    // On disk, a scratch instance with only a read buffer.
    DBOI_DISK scratch{};
    b_buffInit(&scratch.buffReadData, r.tag);
    DBOI_DISK *reader = r.dbo->type == DBO_TYPE_DISK ? &scratch : nullptr;
    KIV_RETCODE rc = sOKAY;
    for (SCH_DRAWER_INFO_C d = sch_iterate_all_drawers(sch, nullptr, KIV_FORWARD); d != nullptr && rc == sOKAY;
         d = sch_iterate_all_drawers(sch, d, KIV_FORWARD)) {
        KIV_ITEM_ZERO iz;
        iz_init(&iz, r.tag);
        bool found = false;
        rc = readItemZero(r.compress_buffer, r.decoder, r.decode_buffer, r.lzma, r.dbo, reader, d->ndx, &iz, &found,
                          r.tag);
        if (rc == sOKAY && found) rc = checkValueMatches(head, iz) ? visit(d->ndx, iz) : eINVENCRYPT;
        iz_free(&iz);
    }
    b_buffTerm(&scratch.buffReadData);
    return rc;
}

} // namespace

extern "C" {

KIV_RETCODE dboCheckEncInfo(KIV_BUFFER *compress_buffer, B_DECODER decoder, KIV_BUFFER *decode_buffer, LZMA lzma,
                            DBO *dbo, KIV_ENCRYPT enc, PSP_MEMTAG tag) {
    if (compress_buffer == nullptr || decoder == nullptr || decode_buffer == nullptr || dbo == nullptr)
        return eINVNULLARG;
    const auto *head = reinterpret_cast<const KIV_ENCRYPT_HEAD *>(enc);
    if (head != nullptr && head->chkFcn == nullptr) return eINVARG;
    const ItemZeroReader r{compress_buffer, decoder, decode_buffer, lzma, dbo, tag};
    return forEachItemZero(r, nullptr, head, [](KIV_DRAWER, const KIV_ITEM_ZERO &) { return sOKAY; });
}

KIV_RETCODE dboSetupEncInfo(B_UINTMAP *drawerMap, SCH_INFO_C sch, KIV_BUFFER *compress_buffer, B_DECODER decoder,
                            KIV_BUFFER *decode_buffer, LZMA lzma, DBO *dbo, KIV_ENCRYPT enc, PSP_MEMTAG tag) {
    if (drawerMap == nullptr || compress_buffer == nullptr || decoder == nullptr || decode_buffer == nullptr ||
        dbo == nullptr)
        return eINVNULLARG;
    *drawerMap = nullptr;
    const auto *head = reinterpret_cast<const KIV_ENCRYPT_HEAD *>(enc);
    if (head != nullptr && (head->chkFcn == nullptr || head->decFcn == nullptr || head->creFcn == nullptr))
        return eINVARG;
    B_UINTMAP map = nullptr;
    KIV_TRY(B_UINTMAP_CREATE(&map, 0, 100, nullptr, nullptr, PSP_TAG_GLOBAL));
    const ItemZeroReader r{compress_buffer, decoder, decode_buffer, lzma, dbo, tag};
    const KIV_RETCODE rc = forEachItemZero(r, sch, head, [&](KIV_DRAWER drawer, const KIV_ITEM_ZERO &iz) {
        KIV_ENCRYPT drawerEnc = nullptr;
        if (head != nullptr) {
            uint8_t key[16];
            std::memcpy(key, iz.drawerKey, sizeof key);
            head->decFcn(head->data, key, sizeof key);
            const KIV_RETCODE made = head->creFcn(iz.encType, key, sizeof key, &drawerEnc);
            std::memset(key, 0, sizeof key); // no clear key left on the stack
            KIV_TRY(made);
        }
        auto *info = kiv::tagNew<KIV_DRAWER_ENC_INFO>(PSP_TAG_GLOBAL);
        if (info == nullptr) {
            deleteEnc(drawerEnc);
            return eNOMEMORY;
        }
        info->drawerId = drawer;
        info->enc_db = enc;
        info->enc_out = drawerEnc;
        info->enc_in = drawerEnc;
        const KIV_RETCODE set = b_uintmapSet(map, drawer, reinterpret_cast<B_MAP_VALUE>(info));
        if (set != sOKAY) {
            deleteEnc(drawerEnc);
            PSP_FREE_MEM(info, PSP_TAG_GLOBAL);
        }
        return set;
    });
    if (rc != sOKAY) {
        dboFreeEncInfo(map, tag);
        return rc;
    }
    *drawerMap = map;
    return sOKAY;
}

KIV_BOOL_T dbo_open_reads_item_zero(KIV_DRAWER drawer) {
    for (SCH_DRAWER_INFO_C d = sch_iterate_all_drawers(nullptr, nullptr, KIV_FORWARD); d != nullptr;
         d = sch_iterate_all_drawers(nullptr, d, KIV_FORWARD))
        if (d->ndx == drawer) return KIV_TRUE;
    return KIV_FALSE;
}

KIV_RETCODE dbo_check_item_zero(const KIV_BUFFER *bytes) {
    if (bytes == nullptr || bytes->len == 0) return sOKAY; // the open skips an empty item zero
    // The bytes as the pack file keeps them: zeros up to whole blocks.
    KIV_BUFFER frame{}, decode{};
    b_buffInit(&frame, PSP_TAG_THREAD);
    b_buffInit(&decode, PSP_TAG_THREAD);
    B_DECODER decoder = nullptr;
    LZMA lzma = nullptr;
    KIV_ITEM_ZERO iz;
    iz_init(&iz, PSP_TAG_THREAD);
    KIV_RETCODE rc = b_buffEmitBytesBulk(&frame, bytes->data.ptr, bytes->len);
    if (rc == sOKAY) rc = b_buffPad(&frame, PACK_BLOCK_SIZE);
    if (rc == sOKAY) rc = b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &decode, PSP_TAG_THREAD, &decoder);
    if (rc == sOKAY) rc = b_lzmaCreate(&lzma);
    const bool ready = rc == sOKAY;
    if (ready) rc = decodeItemZero(&frame, decoder, &decode, lzma, &iz, PSP_TAG_THREAD);
    iz_free(&iz);
    if (lzma != nullptr) b_lzmaDestroy(lzma);
    if (decoder != nullptr) b_decoderDestroy(decoder);
    b_buffTerm(&frame);
    b_buffTerm(&decode);
    // Whatever the decoder finds wrong, the item is no item zero; only a
    // failure to make the scratch state is the call's own.
    if (!ready || rc == sOKAY || rc == eNOMEMORY) return rc;
    return eINVALID;
}

void dboFreeEncInfo(B_UINTMAP drawerMap, PSP_MEMTAG) {
    if (drawerMap == nullptr) return;
    B_MAP_KEY key = 0;
    B_MAP_VALUE value = 0;
    while (b_uintmapDeleteFirst(drawerMap, &key, &value) == sOKAY) {
        auto *info = reinterpret_cast<KIV_DRAWER_ENC_INFO *>(value);
        if (info->enc_in != info->enc_out) deleteEnc(info->enc_in);
        deleteEnc(info->enc_out);
        PSP_FREE_MEM(info, PSP_TAG_GLOBAL);
    }
    b_uintmapDestroy(drawerMap);
}

} // extern "C"
