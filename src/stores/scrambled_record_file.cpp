// Scrambled record files: encoding, decoding and the crash-safe file writes.
#include "stores/scrambled_record_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/bytes.h"
#include "platform/file_io.h"

namespace qvr {

namespace {

// Owns a file descriptor.
class FileHandle {
public:
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now; false when the close reports an error (a late write error).
    bool Close() {
        int fd = m_fd;
        // Forgetting the descriptor keeps the destructor from closing the same number twice, when
        // it might already belong to another open file.
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Flushes the folder entry of a rename to the disk; best effort (some file
// systems refuse to sync a folder, which loses nothing already written).
void SyncFolder(const std::string& folder) { platform::SyncFolder(folder); }

std::string FolderOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

int EnsureFolder(const std::string& folder) {
    if (folder.empty()) return RECORD_FILE_OK;
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return RECORD_FILE_OK;
    std::filesystem::create_directories(folder, ec);
    // The folder is looked at again instead of trusting ec, so one that another process created in
    // the meantime counts as success.
    return std::filesystem::is_directory(folder, ec) ? RECORD_FILE_OK : RECORD_FILE_NO_FOLDER;
}

// The zero test must come first, as a remainder by zero is undefined. No bytes at all is a valid
// shape: an empty list.
bool ValidShape(size_t recordSize, size_t bytes) { return recordSize != 0 && bytes % recordSize == 0; }

// Reads until `want` bytes are in or the file ends; false on an error.
bool ReadFull(int fd, uint8_t* into, size_t want, size_t* got) {
    *got = 0;
    while (*got < want) {
        const ssize_t n = ::read(fd, into + *got, want - *got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        *got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int CreateNewFile(const std::string& path, mode_t mode) {
    int fd = platform::CreateExclusive(path, mode);
    if (fd < 0 && errno == EEXIST && platform::RemoveFile(path)) fd = platform::CreateExclusive(path, mode);
    return fd;
}

int OpenForReading(const std::string& path) { return platform::OpenReadNoLinks(path); }

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop advances by what was taken and offers
        // the rest again.
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int WriteThroughTemporary(const std::string& tempPath, const std::string& finalPath,
                          std::span<const uint8_t> bytes) {
    FileHandle file(CreateNewFile(tempPath, 0644));
    if (!file.valid()) return RECORD_FILE_OPEN_FAILED;
    bool ok = WriteAll(file.get(), bytes.data(), bytes.size());
    ok = ok && platform::SyncFile(file.get());
    ok = file.Close() && ok;
    if (!ok) {
        // A temporary file left over is only a file; the failed write is what the caller hears of.
        (void)platform::RemoveFile(tempPath);
        return RECORD_FILE_WRITE_FAILED;
    }
    if (!platform::RenameOver(tempPath, finalPath)) {
        // As above: the failed rename is what the caller hears of.
        (void)platform::RemoveFile(tempPath);
        return RECORD_FILE_RENAME_FAILED;
    }
    SyncFolder(FolderOf(finalPath));
    return RECORD_FILE_OK;
}

const char* RecordFileErrorText(int code) {
    switch (code) {
        case RECORD_FILE_OK: return "no error";
        case RECORD_FILE_NO_FOLDER: return "the folder cannot be created";
        case RECORD_FILE_OPEN_FAILED: return "the file cannot be created";
        case RECORD_FILE_WRITE_FAILED: return "the file cannot be written";
        case RECORD_FILE_RENAME_FAILED: return "the new file cannot replace the old one";
        case RECORD_FILE_MISSING: return "the file does not exist";
        case RECORD_FILE_READ_FAILED: return "the file cannot be read";
        case RECORD_FILE_BAD_ARGUMENT: return "bad record size";
        case RECORD_FILE_KEPT: return "the old file could not be read and is kept as it is";
        default: return "unknown error";
    }
}

StoreResult StoreResultOf(int recordFileCode) {
    StoreCode code = StoreCode::Ok;
    switch (recordFileCode) {
        case RECORD_FILE_OK: return StoreResult::Success();
        case RECORD_FILE_NO_FOLDER: code = StoreCode::NoFolder; break;
        case RECORD_FILE_OPEN_FAILED: code = StoreCode::OpenFailed; break;
        case RECORD_FILE_WRITE_FAILED: code = StoreCode::WriteFailed; break;
        case RECORD_FILE_RENAME_FAILED: code = StoreCode::RenameFailed; break;
        case RECORD_FILE_MISSING: code = StoreCode::Missing; break;
        case RECORD_FILE_READ_FAILED: code = StoreCode::ReadFailed; break;
        case RECORD_FILE_KEPT: code = StoreCode::Kept; break;
        default: code = StoreCode::BadArgument; break;
    }
    return StoreResult::Failure(code, RecordFileErrorText(recordFileCode));
}

uint32_t RecordKey(uint32_t offset) {
    uint32_t key = offset;
    // Unsigned arithmetic wraps modulo 2^32. For offset 55 the first round gives 0x37 ^ 0x5A3C96E1
    // = 0x5A3C96D6, and adding 0x9E3779B9 gives 0xF874108F. Each round is reversible, so different
    // offsets give different keys.
    for (int i = 0; i < RECORD_KEY_ROUNDS; ++i) key = (key ^ RECORD_KEY_MASK) + RECORD_KEY_ADDEND;
    return key;
}

void ScrambleBytes(uint8_t* bytes, size_t length, uint32_t key) {
    uint32_t state = key;
    for (size_t i = 0; i < length; ++i) {
        // The cast keeps the low byte, which is the XOR of the state's four bytes: 0x12345678
        // gives 0x12 ^ 0x34 ^ 0x56 ^ 0x78 = 0x08. The data never enters the state, which is why a
        // second pass with the same key restores it.
        bytes[i] ^= static_cast<uint8_t>(state ^ (state >> 8) ^ (state >> 16) ^ (state >> 24));
        state = ((state << SCRAMBLE_ROTATION) | (state >> (32 - SCRAMBLE_ROTATION))) ^ SCRAMBLE_CONSTANT;
    }
}

std::vector<uint8_t> EncodeRecordFile(size_t recordSize, std::span<const uint8_t> plainRecords) {
    if (!ValidShape(recordSize, plainRecords.size())) return {};
    const size_t count = plainRecords.size() / recordSize;
    std::vector<uint8_t> file(RECORD_FILE_HEADER_SIZE + plainRecords.size());
    std::memcpy(file.data(), RECORD_FILE_SIGNATURE, RECORD_FILE_SIGNATURE_SIZE);
    WriteU32(&file[15], RECORD_FILE_VERSION);
    WriteU32(&file[RECORD_FILE_COUNT_OFFSET], static_cast<uint32_t>(count));
    std::memset(&file[23], ' ', 32);
    // With no records the file ends at byte 55, so indexing there would be out of range.
    if (!plainRecords.empty()) std::memcpy(&file[RECORD_FILE_HEADER_SIZE], plainRecords.data(), plainRecords.size());
    for (size_t i = 0; i < count; ++i) {
        // The key depends on the position: with 48-byte records the third starts at 55 + 2 x 48 =
        // 151. A record moved to another index must therefore be scrambled anew.
        const size_t offset = RECORD_FILE_HEADER_SIZE + i * recordSize;
        ScrambleBytes(&file[offset], recordSize, RecordKey(static_cast<uint32_t>(offset)));
    }
    return file;
}

size_t DecodeRecordFile(std::span<const uint8_t> file, size_t recordSize, const RecordConsumer& consume) {
    if (recordSize == 0 || file.size() < RECORD_FILE_HEADER_SIZE) return 0;
    std::vector<uint8_t> block(recordSize);
    size_t count = 0;
    // The size check above keeps this unsigned subtraction from wrapping. A 160-byte image with
    // 48-byte records yields those at 55 and 103; at 151 only 9 bytes remain, and the loop stops.
    for (size_t offset = RECORD_FILE_HEADER_SIZE; file.size() - offset >= recordSize; offset += recordSize) {
        std::memcpy(block.data(), file.data() + offset, recordSize);
        ScrambleBytes(block.data(), recordSize, RecordKey(static_cast<uint32_t>(offset)));
        // The block is reused for the next record, so a consumer must copy what it wants to keep.
        if (consume) consume(std::span<const uint8_t>(block));
        ++count;
    }
    return count;
}

int WriteRecordFile(const std::string& path, size_t recordSize, std::span<const uint8_t> plainRecords) {
    return ReplaceByBackup(path + ".tmp", path, recordSize, plainRecords);
}

int ReadRecordFile(const std::string& path, size_t recordSize, const RecordConsumer& consume) {
    if (recordSize == 0) return RECORD_FILE_BAD_ARGUMENT;
    FileHandle file(OpenForReading(path));
    if (!file.valid()) return errno == ENOENT ? RECORD_FILE_MISSING : RECORD_FILE_READ_FAILED;
    // The bytes go straight into one buffer of the file's size (more room
    // is made should the file grow while it is read); each record is then
    // unscrambled where it lies and handed over from there.
    struct stat st {};
    size_t room = ::fstat(file.get(), &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    std::vector<uint8_t> bytes(room + 1);
    size_t have = 0;
    for (;;) {
        if (have == bytes.size()) bytes.resize(bytes.size() * 2);
        ssize_t n = ::read(file.get(), bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return RECORD_FILE_READ_FAILED;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    if (have < RECORD_FILE_HEADER_SIZE) return RECORD_FILE_OK;
    for (size_t offset = RECORD_FILE_HEADER_SIZE; have - offset >= recordSize; offset += recordSize) {
        uint8_t* record = bytes.data() + offset;
        ScrambleBytes(record, recordSize, RecordKey(static_cast<uint32_t>(offset)));
        if (consume) consume(std::span<const uint8_t>(record, recordSize));
    }
    return RECORD_FILE_OK;
}

int StreamRecordFile(const std::string& path, size_t recordSize, const RecordConsumer& consume) {
    if (recordSize == 0) return RECORD_FILE_BAD_ARGUMENT;
    FileHandle file(OpenForReading(path));
    if (!file.valid()) return errno == ENOENT ? RECORD_FILE_MISSING : RECORD_FILE_READ_FAILED;
    uint8_t header[RECORD_FILE_HEADER_SIZE];
    size_t have = 0;
    if (!ReadFull(file.get(), header, sizeof header, &have)) return RECORD_FILE_READ_FAILED;
    if (have < sizeof header) return RECORD_FILE_OK;
    constexpr size_t PIECE = 64 * 1024;
    std::vector<uint8_t> buffer(std::max<size_t>(1, PIECE / recordSize) * recordSize);
    size_t offset = RECORD_FILE_HEADER_SIZE;  // of the first record in the buffer
    for (;;) {
        if (!ReadFull(file.get(), buffer.data(), buffer.size(), &have)) return RECORD_FILE_READ_FAILED;
        const size_t whole = have / recordSize * recordSize;  // a shorter tail is ignored
        for (size_t at = 0; at < whole; at += recordSize)
            ScrambleBytes(buffer.data() + at, recordSize, RecordKey(static_cast<uint32_t>(offset + at)));
        if (whole != 0 && consume) consume(std::span<const uint8_t>(buffer.data(), whole));
        if (have < buffer.size()) return RECORD_FILE_OK;  // the end of the file
        offset += whole;
    }
}

int StreamRecordFileInto(const std::string& path, size_t recordSize, std::span<uint8_t> into,
                         const std::function<void(size_t)>& ready, bool* overflow) {
    *overflow = false;
    if (recordSize == 0) return RECORD_FILE_BAD_ARGUMENT;
    FileHandle file(OpenForReading(path));
    if (!file.valid()) return errno == ENOENT ? RECORD_FILE_MISSING : RECORD_FILE_READ_FAILED;
    uint8_t header[RECORD_FILE_HEADER_SIZE];
    size_t have = 0;
    if (!ReadFull(file.get(), header, sizeof header, &have)) return RECORD_FILE_READ_FAILED;
    if (have < sizeof header) return RECORD_FILE_OK;
    // Pieces of whole records, so that only the file's end can leave a tail.
    const size_t piece = std::max<size_t>(1, (256 * 1024) / recordSize) * recordSize;
    const size_t room = into.size() / recordSize * recordSize;
    size_t filled = 0;  // whole records in `into`
    for (;;) {
        const size_t want = std::min(piece, room - filled);
        if (want == 0) {
            // `into` is full: whatever follows would not fit.
            uint8_t more = 0;
            if (!ReadFull(file.get(), &more, 1, &have)) return RECORD_FILE_READ_FAILED;
            if (have != 0) *overflow = true;
            return RECORD_FILE_OK;
        }
        if (!ReadFull(file.get(), into.data() + filled, want, &have)) return RECORD_FILE_READ_FAILED;
        const size_t whole = have / recordSize * recordSize;  // a shorter tail is ignored
        for (size_t at = filled; at < filled + whole; at += recordSize)
            ScrambleBytes(into.data() + at, recordSize,
                          RecordKey(static_cast<uint32_t>(RECORD_FILE_HEADER_SIZE + at)));
        filled += whole;
        if (whole != 0 && ready) ready(filled);
        if (have < want) return RECORD_FILE_OK;  // the end of the file
    }
}

int ReplaceByBackup(const std::string& backupPath, const std::string& finalPath, size_t recordSize,
                    std::span<const uint8_t> plainRecords) {
    // EncodeRecordFile answers a bad shape with an empty vector; without this check that would
    // replace the good file with an empty one.
    if (!ValidShape(recordSize, plainRecords.size())) return RECORD_FILE_BAD_ARGUMENT;
    // Only the final file's folder is created; the backup path must lie in a folder that exists by
    // then.
    if (int rc = EnsureFolder(FolderOf(finalPath)); rc != RECORD_FILE_OK) return rc;
    return WriteThroughTemporary(backupPath, finalPath, EncodeRecordFile(recordSize, plainRecords));
}

std::string JoinStorePath(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string out = folder;
    // A folder given as "db" or "db/" leads to the same path, with one slash before the name.
    if (out.back() != '/') out += '/';
    out += name;
    return out;
}

}  // namespace qvr
