#include "doctree/zipformat.h"

#include <algorithm>

namespace zipformat {

namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kEndSignature = 0x06054b50;

// Bit 3: CRC and sizes follow the bytes, which are read only as they go out;
// bit 11: the name is UTF-8.
constexpr uint16_t kFlags = (1 << 3) | (1 << 11);
constexpr uint16_t kStored = 0;
// 2.0 reads folders and descriptors, 4.5 ZIP64.
constexpr uint16_t kVersionPlain = 20;
constexpr uint16_t kVersionZip64 = 45;
// Made on Unix (the high byte), by the format's 6.3, which brought the UTF-8 flag;
// so the external attributes' high half is a Unix mode.
constexpr uint16_t kMadeBy = (3 << 8) | 63;
constexpr uint32_t kFileAttributes = 0100644u << 16;
constexpr uint32_t kFolderAttributes = (040755u << 16) | 0x10;  // and the MS-DOS folder bit

constexpr uint16_t kZip64Tag = 0x0001;
constexpr uint16_t kTimestampTag = 0x5455;
constexpr size_t kExtraHead = 4;
constexpr size_t kTimestampExtra = kExtraHead + 5;  // flags (modification time only) and the time
constexpr size_t kLocalFixed = 30;
constexpr size_t kCentralFixed = 46;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kEndSize = 22;

void Put16(std::string& out, uint64_t v) {
  const char bytes[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  out.append(bytes, sizeof bytes);
}
void Put32(std::string& out, uint64_t v) {
  const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 24)};
  out.append(bytes, sizeof bytes);
}
void Put64(std::string& out, uint64_t v) {
  Put32(out, v & 0xFFFFFFFF);
  Put32(out, v >> 32);
}
// A classic field: the value, or the all-ones mark that sends the reader to ZIP64.
void Put32Or64(std::string& out, uint64_t v) { Put32(out, std::min(v, kMax32)); }

size_t LocalZip64Extra(const TZipEntry& e) { return e.Zip64Sizes() ? kExtraHead + 16 : 0; }
size_t CentralZip64Extra(const TZipEntry& e) {
  const size_t fields = (e.Zip64Sizes() ? 2 : 0) + (e.Zip64Offset() ? 1 : 0);
  return fields == 0 ? 0 : kExtraHead + 8 * fields;
}
size_t TimestampExtra(const TZipEntry& e) { return e.UnixTime() ? kTimestampExtra : 0; }

void AppendTimestamp(std::string& out, const TZipEntry& e) {
  if (!e.UnixTime()) return;
  Put16(out, kTimestampTag);
  Put16(out, kTimestampExtra - kExtraHead);
  out += '\x01';
  Put32(out, static_cast<uint64_t>(e.modified));
}

void AppendCentralZip64(std::string& out, const TZipEntry& e) {
  const size_t size = CentralZip64Extra(e);
  if (size == 0) return;
  Put16(out, kZip64Tag);
  Put16(out, size - kExtraHead);
  // Only the fields whose classic form holds the mark, in the format's order.
  if (e.Zip64Sizes()) {
    Put64(out, e.size);
    Put64(out, e.size);
  }
  if (e.Zip64Offset()) Put64(out, e.offset);
}

}  // namespace

TDosTime DosTimeOf(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) return {};
  if (year > 2107) return {(23 << 11) | (59 << 5) | (58 / 2), (127 << 9) | (12 << 5) | 31};
  // A leap second is the last of its minute.
  return {static_cast<uint16_t>((hour << 11) | (minute << 5) | (std::min(second, 59) / 2)),
          static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day)};
}

size_t LocalHeaderSize(const TZipEntry& e) {
  return kLocalFixed + e.name.size() + LocalZip64Extra(e) + TimestampExtra(e);
}

void AppendLocalHeader(std::string& out, const TZipEntry& e) {
  Put32(out, kLocalSignature);
  Put16(out, e.Zip64Sizes() ? kVersionZip64 : kVersionPlain);
  Put16(out, kFlags);
  Put16(out, kStored);
  Put16(out, e.dos.time);
  Put16(out, e.dos.date);
  Put32(out, 0);  // the CRC, in the descriptor
  // The sizes too; a ZIP64 entry's say so here and hold zeros in the extra.
  const uint64_t sizes = e.Zip64Sizes() ? kMax32 : 0;
  Put32(out, sizes);
  Put32(out, sizes);
  Put16(out, e.name.size());
  Put16(out, LocalZip64Extra(e) + TimestampExtra(e));
  out += e.name;
  if (e.Zip64Sizes()) {
    Put16(out, kZip64Tag);
    Put16(out, 16);
    Put64(out, 0);
    Put64(out, 0);
  }
  AppendTimestamp(out, e);
}

size_t DescriptorSize(const TZipEntry& e) { return e.Zip64Sizes() ? 24 : 16; }

void AppendDescriptor(std::string& out, const TZipEntry& e, uint32_t crc) {
  Put32(out, kDescriptorSignature);
  Put32(out, crc);
  // Stored: the compressed size is the size.
  if (e.Zip64Sizes()) {
    Put64(out, e.size);
    Put64(out, e.size);
  } else {
    Put32(out, e.size);
    Put32(out, e.size);
  }
}

uint64_t EntrySpan(const TZipEntry& e) { return LocalHeaderSize(e) + e.size + DescriptorSize(e); }

size_t CentralRecordSize(const TZipEntry& e) {
  return kCentralFixed + e.name.size() + CentralZip64Extra(e) + TimestampExtra(e);
}

void AppendCentralRecord(std::string& out, const TZipEntry& e, uint32_t crc) {
  Put32(out, kCentralSignature);
  Put16(out, kMadeBy);
  Put16(out, CentralZip64Extra(e) != 0 ? kVersionZip64 : kVersionPlain);
  Put16(out, kFlags);
  Put16(out, kStored);
  Put16(out, e.dos.time);
  Put16(out, e.dos.date);
  Put32(out, crc);
  Put32Or64(out, e.size);
  Put32Or64(out, e.size);
  Put16(out, e.name.size());
  Put16(out, CentralZip64Extra(e) + TimestampExtra(e));
  Put16(out, 0);  // no comment
  Put16(out, 0);  // the first and only disk
  Put16(out, 0);  // internal attributes: nothing said of text or binary
  Put32(out, e.folder ? kFolderAttributes : kFileAttributes);
  Put32Or64(out, e.offset);
  out += e.name;
  AppendCentralZip64(out, e);
  AppendTimestamp(out, e);
}

size_t EndRecordsSize(const TZipEnd& end) { return (end.Zip64() ? kZip64EndSize + kZip64LocatorSize : 0) + kEndSize; }

void AppendEndRecords(std::string& out, const TZipEnd& end) {
  if (end.Zip64()) {
    const uint64_t zip64EndOffset = end.centralOffset + end.centralSize;
    Put32(out, kZip64EndSignature);
    Put64(out, kZip64EndSize - 12);  // what follows the size field
    Put16(out, kMadeBy);
    Put16(out, kVersionZip64);
    Put32(out, 0);  // this disk
    Put32(out, 0);  // the central directory's disk
    Put64(out, end.entries);
    Put64(out, end.entries);
    Put64(out, end.centralSize);
    Put64(out, end.centralOffset);
    Put32(out, kZip64LocatorSignature);
    Put32(out, 0);  // the ZIP64 end record's disk
    Put64(out, zip64EndOffset);
    Put32(out, 1);  // disks in all
  }
  Put32(out, kEndSignature);
  Put16(out, 0);
  Put16(out, 0);
  const uint64_t count = std::min(end.entries, kMax16);
  Put16(out, count);
  Put16(out, count);
  Put32Or64(out, end.centralSize);
  Put32Or64(out, end.centralOffset);
  Put16(out, 0);  // no comment
}

}  // namespace zipformat
