// psp_fault_injection_test.cpp - platform-support operations whose failure must
// leave things as they were, driven through every allocation and file
// operation they make (see tests/support/fault_loop.h for the loop).
//
// Files: the typed output stream keeps its bytes when the flush fails, the
// typed input stream keeps its place when a refill fails before any byte was
// taken, a text stream keeps a full window that it could not write out, and a
// file stack keeps its levels when a new level cannot be opened. For files
// the dump reads the file back from disk, so "as before" means that reopening
// recovers the previous content.
#include <fcntl.h>

#include <cstring>
#include <memory>
#include <string>

#include "fault_loop.h"
#include "file_test_util.h"
#include "kivtest.h"
#include "psp/psp.h"

namespace {

using kivtest::FaultCase;
using kivtest::FaultKind;
using kivtest::FaultSubject;

using kivtest::hex;

// A temporary directory and a file in it with known content.
struct FileFixture {
    kivtest::TempDir dir;
    std::string path;
    explicit FileFixture(const std::string &content, const char *name = "f.bin") : path(dir.file(name)) {
        filetest::writeFile(path, content);
    }
    std::string onDisk() const { return filetest::readFile(path); }
};

// ---- typed streams over a file -------------------------------------------

// The transport side of a typed stream: a platform file, written at its end
// and read from its position through the table's own slots, so that a failed
// transfer reports the slot's code.
KIV_RETCODE writeToFile(void *cb, const void *data, uint32_t size) {
    PSP_FH fh = static_cast<PSP_FH>(cb);
    return fh->fcns->write(fh->handle, data, size);
}

KIV_RETCODE readFromFile(void *cb, void *buf, uint32_t size, uint32_t *count, uint32_t) {
    PSP_FH fh = static_cast<PSP_FH>(cb);
    size_t n = 0;
    const KIV_RETCODE rc = fh->fcns->read(fh->handle, buf, size, &n);
    if (rc == sOKAY) *count = static_cast<uint32_t>(n);
    return rc;
}

struct OutputFixture : FileFixture {
    PSP_FH fh = nullptr;
    PSP_OUTPUTBUFF ob = nullptr;
    OutputFixture() : FileFixture("head:") {
        fh = psp_fileOpen(path.c_str(), O_WRONLY | O_APPEND, 0);
        EXPECT_NE(nullptr, fh);
    }
    ~OutputFixture() {
        psp_outputBuffDestroy(ob);
        psp_fileClose(fh);
    }
    // What a reader of the stream's destination gets: the bytes in the file
    // and those still waiting in the buffer.
    std::string dump() const {
        std::string s = "file=" + onDisk();
        if (ob != nullptr) s += " waiting=" + hex(ob->buf, ob->pos);
        return s;
    }
    // The bytes the destination holds once everything is flushed.
    std::string content() const { return onDisk() + std::string(ob->buf, ob->pos); }
};

FaultCase outputFlush() {
    FaultCase c;
    c.name = "TypedOutputFlushToFile";
    c.kind = FaultKind::FileOp;
    c.codes = {eBADWRITE};
    c.make = [](PSP_UNWIND_TARGET *) {
        auto f = std::make_shared<OutputFixture>();
        EXPECT_EQ(sOKAY, psp_outputBuffCreate(writeToFile, f->fh, 1, &f->ob));
        EXPECT_EQ(sOKAY, psp_outputBuffPutInt32(f->ob, 0x01020304));
        EXPECT_EQ(sOKAY, psp_outputBuffPutStringWithLength(f->ob, "typed"));
        return FaultSubject{[f] { return psp_outputBuffFlush(f->ob); }, [f] { return f->dump(); }, {}, f};
    };
    return c;
}

// Fields that fill the buffer past its first size: the buffer grows, or,
// when it cannot, flushes; either way the destination gets every byte.
FaultCase outputGrowth() {
    FaultCase c;
    c.name = "TypedOutputGrowsOrFlushes";
    c.make = [](PSP_UNWIND_TARGET *) {
        auto f = std::make_shared<OutputFixture>();
        EXPECT_EQ(sOKAY, psp_outputBuffCreate(writeToFile, f->fh, 0, &f->ob));
        EXPECT_EQ(sOKAY, psp_outputBuffPutBytes(f->ob, std::string(4000, 'a').data(), 4000));
        return FaultSubject{[f] {
                                std::string more(3000, 'b');
                                return psp_outputBuffPutBytes(f->ob, more.data(), 3000);
                            },
                            [f] { return f->content(); },
                            {},
                            f};
    };
    return c;
}

FaultCase outputCreate() {
    FaultCase c;
    c.name = "TypedOutputCreate";
    c.make = [](PSP_UNWIND_TARGET *) {
        auto f = std::make_shared<OutputFixture>();
        return FaultSubject{[f] { return psp_outputBuffCreate(writeToFile, f->fh, 0, &f->ob); },
                            [f] { return std::string(f->ob != nullptr ? "created" : "none"); },
                            {},
                            f};
    };
    return c;
}

struct InputFixture : FileFixture {
    PSP_FH fh = nullptr;
    PSP_INPUTBUFF ib = nullptr;
    std::string got;
    InputFixture() : FileFixture(std::string("\x01\x02\x03\x04\x00\x00\x00\x05", 8)) {
        fh = psp_fileOpen(path.c_str(), O_RDONLY, 0);
        EXPECT_NE(nullptr, fh);
        EXPECT_EQ(sOKAY, psp_inputBuffCreate(readFromFile, fh, 1, &ib));
    }
    ~InputFixture() {
        psp_inputBuffDestroy(ib);
        psp_fileClose(fh);
    }
    // The values read so far, the stream's place and the file's offset.
    std::string dump() const {
        PSP_FILE_OFFSET at = 0;
        EXPECT_EQ(sOKAY, psp_fileSeek(fh, 0, SEEK_CUR, &at));
        return got + " pos=" + std::to_string(ib->pos) + " ahead=" + hex(ib->buf + ib->pos, ib->len - ib->pos) +
               " file at " + std::to_string(at);
    }
};

// A refill that fails before any byte of the field was taken leaves the
// stream where it was; the next call reads the field.
FaultCase inputRefill() {
    FaultCase c;
    c.name = "TypedInputRefillFromFile";
    c.kind = FaultKind::FileOp;
    c.codes = {eBADREAD};
    c.make = [](PSP_UNWIND_TARGET *) {
        auto f = std::make_shared<InputFixture>();
        return FaultSubject{[f] {
                                int32_t v = 0;
                                const KIV_RETCODE rc = psp_inputBuffGetInt32(f->ib, &v);
                                if (rc == sOKAY) f->got += std::to_string(v) + ";";
                                return rc;
                            },
                            [f] { return f->dump(); },
                            {},
                            f};
    };
    return c;
}

FaultCase inputCreate() {
    FaultCase c;
    c.name = "TypedInputCreate";
    c.make = [](PSP_UNWIND_TARGET *) {
        struct Fixture {
            PSP_INPUTBUFF ib = nullptr;
            ~Fixture() { psp_inputBuffDestroy(ib); }
        };
        auto f = std::make_shared<Fixture>();
        return FaultSubject{[f] { return psp_inputBuffCreate(readFromFile, nullptr, 0, &f->ib); },
                            [f] { return std::string(f->ib != nullptr ? "created" : "none"); },
                            {},
                            f};
    };
    return c;
}

// ---- text streams over a file --------------------------------------------

struct TextFixture : FileFixture {
    PSP_FILE_STREAM s = nullptr;
    std::string got;
    TextFixture(const std::string &content, const char *mode) : FileFixture(content) {
        s = psp_fopen(path.c_str(), mode, PSP_FILE_MODE_UTF8);
        EXPECT_NE(nullptr, s);
    }
    ~TextFixture() { psp_fclose(s); }
    // The file as it is on disk, the bytes the window still has to write,
    // the position, and what was read.
    std::string dump() const {
        const PSP_FILE_CACHE_CTX *c = s->fh;
        std::string d = "file=" + onDisk() + " at=" + std::to_string(c->off) + " got=" + got;
        if (c->modified) d += " unwritten=" + std::string(c->buff, static_cast<size_t>(c->off - c->buff_off));
        return d;
    }
};

// The window is full: the next byte needs it written out first. When that
// write fails, the byte is refused and the window stays as it was.
FaultCase textWindowFull() {
    FaultCase c;
    c.name = "TextStreamWritesOutAFullWindow";
    c.kind = FaultKind::FileOp;
    c.codes = {eBADWRITE};
    c.make = [](PSP_UNWIND_TARGET *) {
        auto f = std::make_shared<TextFixture>("", "w");
        const std::string line(PSP_FILE_CACHE_SIZE - 1, 'x');
        EXPECT_EQ(static_cast<int32_t>(line.size()), psp_fputs(line.c_str(), f->s));
        EXPECT_EQ(1, psp_fputc('\n', f->s));
        // psp_fputc reports a byte it could not write with 0.
        return FaultSubject{
            [f] { return psp_fputc('y', f->s) == 1 ? sOKAY : eBADWRITE; }, [f] { return f->dump(); }, {}, f};
    };
    return c;
}

// Formatted output measures the text, grows the stream's formatting buffer
// and only then writes: without the buffer nothing is written.
FaultCase textPrintf() {
    FaultCase c;
    c.name = "TextStreamPrintfGrowsItsBuffer";
    c.make = [](PSP_UNWIND_TARGET *) {
        auto f = std::make_shared<TextFixture>("", "w");
        // psp_fprintf reports a failure with -1.
        return FaultSubject{[f] { return psp_fprintf(f->s, "%s=%d;", "answer", 42) == 10 ? sOKAY : eNOMEMORY; },
                            [f] { return f->dump(); },
                            {},
                            f};
    };
    return c;
}

// A read that has to move the window and cannot fill it looks like the end
// of the text; the position stays, so the next read gets the byte.
FaultCase textRefill() {
    FaultCase c;
    c.name = "TextStreamRefillsItsWindow";
    c.kind = FaultKind::FileOp;
    c.codes = {eBADREAD};
    c.make = [](PSP_UNWIND_TARGET *) {
        std::string text(PSP_FILE_CACHE_SIZE, 'r');
        text += "STOP";
        auto f = std::make_shared<TextFixture>(text, "r");
        for (int i = 0; i < PSP_FILE_CACHE_SIZE; ++i) EXPECT_EQ('r', psp_fgetc(f->s));
        // psp_fgetc reports a read error as the end of the text (-1).
        return FaultSubject{[f] {
                                const int32_t ch = psp_fgetc(f->s);
                                if (ch < 0) return eBADREAD;
                                f->got += static_cast<char>(ch);
                                return sOKAY;
                            },
                            [f] { return f->dump(); },
                            {},
                            f};
    };
    return c;
}

// ---- file stacks -----------------------------------------------------------

struct StackFixture {
    kivtest::TempDir dir;
    PSP_FILE_STACK stack{};
    StackFixture() {
        EXPECT_EQ(sOKAY, psp_fileStackInit(&stack, dir.file("first.log").c_str()));
        EXPECT_EQ(sOKAY, psp_fileStackOpen(&stack, nullptr));
    }
    ~StackFixture() { psp_fileStackTerm(&stack); }
    // Every level from the top: its name, how many levels share it, and
    // whether its file is open; then the files in the directory.
    std::string dump() const {
        std::string s;
        for (const PSP_FILE_ENTRY *e = stack.root; e != nullptr; e = e->next) {
            const char *name = e->info->name;
            s += (name != nullptr ? std::string(name).substr(dir.path().size()) : std::string("(none)")) + "x" +
                 std::to_string(e->info->count) + (e->info->file != nullptr ? "+file " : " ");
        }
        return s + "| second.log " + (filetest::exists(dir.file("second.log")) ? "exists" : "absent");
    }
};

// Opening a level that needs a new file: a failure leaves the stack as it
// was. The file may already have been made when a later step fails.
FaultCase stackOpen(FaultKind kind) {
    FaultCase c;
    c.name = kind == FaultKind::Alloc ? "FileStackOpenAllocations" : "FileStackOpenFileOperations";
    c.kind = kind;
    c.codes = {eFILEOPEN, eNOMEMORY};
    c.make = [](PSP_UNWIND_TARGET *) {
        auto f = std::make_shared<StackFixture>();
        return FaultSubject{[f] { return psp_fileStackOpen(&f->stack, f->dir.file("second.log").c_str()); },
                            [f] {
                                // Whether the file exists once the open failed is not
                                // part of the promise; the levels are.
                                const std::string d = f->dump();
                                return d.substr(0, d.find('|'));
                            },
                            {f->stack.tag},
                            f};
    };
    return c;
}

std::vector<FaultCase> allCases() {
    return {outputFlush(),
            outputGrowth(),
            outputCreate(),
            inputRefill(),
            inputCreate(),
            textWindowFull(),
            textPrintf(),
            textRefill(),
            stackOpen(FaultKind::Alloc),
            stackOpen(FaultKind::FileOp)};
}

class PspFaultInjection : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PspFaultInjection, FailureLeavesThingsAsTheyWere) { kivtest::runFaultLoop(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, PspFaultInjection, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<FaultCase> &p) { return p.param.name; });

} // namespace
