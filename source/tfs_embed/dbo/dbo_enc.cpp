// dbo_enc.cpp - the pass-code check at open: the item zero of every system
// drawer carries the check value (dbKey) of the database's pass code.

#include <cstring>

#include "dbo.h"
#include "encrypt_head.h"
#include "item_frame.h"
#include "item_zero.h"
#include "psp.h"
#include "schema.h"

namespace {

constexpr uint8_t kNoKey[16] = {};

// Reads and decodes the drawer's item zero into iz; *found false when it
// does not exist.
KIV_RETCODE readItemZero(KIV_BUFFER *compress_buffer, B_DECODER decoder, KIV_BUFFER *decode_buffer, LZMA lzma,
                         DBO *dbo, DBOI_DISK *scratch, KIV_DRAWER drawer, KIV_ITEM_ZERO *iz,
                         bool *found, PSP_MEMTAG tag) {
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
    KIV_ITEM_FORMAT format = KIV_ITEM_FORMAT_COMPACT;
    b_buffReset(decode_buffer);
    // Item zero is stored in clear: only its drawer key is enciphered.
    KIV_TRY(obj_convert_in(decode_buffer, compress_buffer, nullptr, &format, lzma));
    KIV_TRY(b_decoderSeek(decoder, 0));
    return format == KIV_ITEM_FORMAT_EXPANDED ? iz_unpack_expanded(iz, decoder, tag) : iz_unpack_compact(iz, decoder, tag);
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE dboCheckEncInfo(KIV_BUFFER *compress_buffer, B_DECODER decoder, KIV_BUFFER *decode_buffer,
                                       LZMA lzma, DBO *dbo, KIV_ENCRYPT enc, PSP_MEMTAG tag) {
    if (compress_buffer == nullptr || decoder == nullptr || decode_buffer == nullptr || dbo == nullptr)
        return eINVNULLARG;
    const auto *head = reinterpret_cast<const KIV_ENCRYPT_HEAD *>(enc);
    if (head != nullptr && head->chkFcn == nullptr) return eINVARG;
    // On disk, a scratch instance with only a read buffer.
    DBOI_DISK scratch{};
    b_buffInit(&scratch.buffReadData, tag);
    DBOI_DISK *reader = dbo->type == DBO_TYPE_DISK ? &scratch : nullptr;
    KIV_RETCODE rc = sOKAY;
    for (SCH_DRAWER_INFO_C d = sch_iterate_all_drawers(nullptr, nullptr, KIV_FORWARD); d != nullptr && rc == sOKAY;
         d = sch_iterate_all_drawers(nullptr, d, KIV_FORWARD)) {
        KIV_ITEM_ZERO iz;
        iz_init(&iz, tag);
        bool found = false;
        rc = readItemZero(compress_buffer, decoder, decode_buffer, lzma, dbo, reader, d->ndx, &iz, &found, tag);
        if (rc == sOKAY && found) {
            const bool ok = head != nullptr ? head->chkFcn(head->data, iz.dbKey) != 0
                                            : std::memcmp(iz.dbKey, kNoKey, sizeof kNoKey) == 0;
            if (!ok) rc = eINVENCRYPT;
        }
        iz_free(&iz);
    }
    b_buffTerm(&scratch.buffReadData);
    return rc;
}

} // extern "C"
