// The records of a ZIP archive whose entries are stored as they are (method 0):
// the byte layout alone, as pure functions of an entry's facts. The CRC-32 is
// known only once a file has been read, and it changes no record's length, so
// every length (and with them the whole archive's) is known before the first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zipformat {

// A classic field at or above its all-ones value hands the value to ZIP64
// (the all-ones value itself is the mark that says so).
inline constexpr uint64_t kMax32 = 0xFFFFFFFF;  // sizes and offsets
inline constexpr uint64_t kMax16 = 0xFFFF;      // entry counts

// MS-DOS date and time as the classic fields hold them: local time, two-second steps.
struct TDosTime {
  uint16_t time = 0;
  uint16_t date = (1 << 5) | 1;  // 1980-01-01
  bool operator==(const TDosTime&) const = default;
};
// The DOS form of a broken-down time (month 1 to 12); a time before 1980 gives
// 1980-01-01 00:00:00, one after 2107 the last the fields can hold, and an odd
// second the even one before it.
TDosTime DosTimeOf(int year, int month, int day, int hour, int minute, int second);

struct TZipEntry {
  // UTF-8, "/" between folders, a folder's ending in "/"; at most 65,535 bytes.
  std::string name;
  uint64_t size = 0;     // a folder's is 0
  int64_t modified = 0;  // UTC seconds since 1970
  TDosTime dos;
  uint64_t offset = 0;  // of its local header in the archive
  bool folder = false;

  // The sizes go in ZIP64 form: the ZIP64 extra in both headers, 8-byte sizes in the descriptor.
  bool Zip64Sizes() const { return size >= kMax32; }
  // The local header's offset goes in the central record's ZIP64 extra.
  bool Zip64Offset() const { return offset >= kMax32; }
  // The extended timestamp carries the time (readers take it as a signed 32-bit count).
  bool UnixTime() const { return modified >= 0 && modified <= 0x7FFFFFFF; }
};

// The local header: the UTF-8 flag and the data descriptor flag, CRC and sizes
// zero (in the ZIP64 extra too), then the name and the extras.
size_t LocalHeaderSize(const TZipEntry& entry);
void AppendLocalHeader(std::string& out, const TZipEntry& entry);

// The data descriptor after the entry's bytes: signature, CRC, both sizes.
size_t DescriptorSize(const TZipEntry& entry);
void AppendDescriptor(std::string& out, const TZipEntry& entry, uint32_t crc);

// What the entry takes before the next one's local header: header, bytes, descriptor.
uint64_t EntrySpan(const TZipEntry& entry);

// The entry's record in the central directory.
size_t CentralRecordSize(const TZipEntry& entry);
void AppendCentralRecord(std::string& out, const TZipEntry& entry, uint32_t crc);

// What the end records say of the central directory.
struct TZipEnd {
  uint64_t entries = 0;
  uint64_t centralOffset = 0;
  uint64_t centralSize = 0;
  // The ZIP64 end record and its locator come before the classic one.
  bool Zip64() const { return entries >= kMax16 || centralOffset >= kMax32 || centralSize >= kMax32; }
};
size_t EndRecordsSize(const TZipEnd& end);
void AppendEndRecords(std::string& out, const TZipEnd& end);

}  // namespace zipformat
