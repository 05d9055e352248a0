// Writes one logical disk, as the image builder states it, in the disk-image
// formats besides D88, so that tests can compare what the tool makes of the
// same disk in every format.
//
// A record of the disk is written whole when its data is as long as its
// data size (the data's length unless stated); one with less data than that
// is where the file ends, and a writer holds it only when it is the last
// record it writes. A writer returns nothing when its format cannot hold
// the disk: a record out of its place, a flag it has no field for, a sector
// count or data size other than the record's own.
#ifndef ZORVEX_TESTS_FORMAT_WRITERS_H_
#define ZORVEX_TESTS_FORMAT_WRITERS_H_

#include <optional>
#include <string>

#include "tests/image_builder.h"

namespace testing_d88 {

// A 2HD disk: 77 cylinders, 2 heads and R 1..8 of 1,024 bytes on every
// track, holding the sample's records where the items are.
Disk Full2hdDisk();

// A raw layout: every track of its cylinders and both heads holds R 1 up to
// `sectors`, of size code `n`, in order and with no flags.
struct RawLayout {
  int cylinders;
  int sectors;
  int n;
};
// Every track of the layout, with data Pattern(track * 100 + R).
Disk RawDisk(const RawLayout& layout, int media_type);

// Raw 2HD holds only the 2HD layout, FDI the layout its header states
// (2HD unless told), DIM the layout of its media byte (0x00 2HD, 0x02 2HC,
// 0x03 2HDE, 0x09 2HQ, 0x11 26 x 256): every track in order with no flags,
// and nothing missing but at the file's end (DIM: or a whole track, which
// it marks not stored).
std::optional<Bytes> ToHdm(const Disk& disk);

struct FdiOptions {
  RawLayout layout = {77, 8, 3};
  int header_size = 4096;  // 32 at least: the fields, then zeros
};
std::optional<Bytes> ToFdi(const Disk& disk, const FdiOptions& options = {});
std::optional<Bytes> ToDim(const Disk& disk, int media = 0x00);

// NFD and FDD hold any records of up to 26 a track, each of 128 << N bytes
// with N at most 8, and any missing. NFD holds the MFM and deleted-data
// flags and the status; revision 0 has no entry for a C of 0xff. FDD holds
// no flags; it stores a sector of one byte repeated as that fill byte. NFD
// gives every sector the drive mode `pda` (0x90: 2HD).
std::optional<Bytes> ToNfdR0(const Disk& disk, int pda = 0x90);

struct NfdR1Options {
  bool re_reads = false;         // every sector of odd track indexes read twice
  bool extra_records = false;    // an extra record of 100 bytes after every track's sectors
  bool tables_reversed = false;  // the tables, and so the data, from the last track down
  int pda = 0x90;
};
std::optional<Bytes> ToNfdR1(const Disk& disk, const NfdR1Options& options = {});

struct FddOptions {
  bool data_reversed = false;  // the sectors' data from the last record down
};
std::optional<Bytes> ToFdd(const Disk& disk, const FddOptions& options = {});

// DCP/DCU holds the layout of its media byte (0x01 2HD, 0x02 15 x 512, 0x03
// 18 x 512, 0x04 8 x 512, 0x05 9 x 512, 0x08 9 x 1,024, 0x19 16 x 256, 0x21
// 26 x 256, all of 2 heads and 77 cylinders for 0x01, 80 for the rest):
// every track whole, in order, with no flags; a track with no records is
// marked not stored in the map, and then takes no room. `dcu` sets the
// byte after the map's last entry to 1, as DCU writes it.
struct DcpOptions {
  int media = 0x01;
  bool dcu = true;
};
std::optional<Bytes> ToDcp(const Disk& disk, const DcpOptions& options = {});

// DIP holds the 2HD layout only, whole or cut short at its end.
std::optional<Bytes> ToDip(const Disk& disk, const char* comment = "zorvex test disk\r\n");

// IMD holds up to 255 records a track, each of any ID (the cylinder and head
// maps are written when a record's C or H is not its track's), FM or MFM for
// the whole track, deleted data, status 0xb0 (a data error) and records of
// no data with status 0xf0 (not read), of 128 << N bytes with N at most 6;
// a record of one byte repeated is stored as that fill byte. With
// `size_table`, every track states its records' sizes one by one.
struct ImdOptions {
  bool maps = false;        // the maps on every track
  bool size_table = false;  // size code 0xff and a size per record
  const char* comment = "zorvex test disk\r\n";
};
std::optional<Bytes> ToImd(const Disk& disk, const ImdOptions& options = {});

// TD0 holds up to 254 records a track, each of any ID and of 128 << N bytes
// with N at most 7, FM or MFM for the whole track, deleted data, status
// 0xb0 (a CRC error), records of no data with status 0xf0 (no data found)
// or 0 (not allocated, not read), and records of an ID seen before on the
// track (marked duplicates). Each record's data is a raw block, or, with
// `packed`, a repeated word where the whole sector is one, runs of words
// and literal runs elsewhere. The whole stream after the header may be
// compressed with the old versions' LZW (version 1.1) or the LZSS of the
// new ones (version 2.1); the compressors aim at valid streams, not small
// ones.
enum class Td0Compression { kNone, kLzw, kLzss };
struct Td0Options {
  Td0Compression compression = Td0Compression::kNone;
  bool packed = false;
  const char* comment = "zorvex test disk";  // its lines end in NUL; null: no comment block
  bool short_end = false;                    // the end of image a single 0xff
  // FM marked once in the header's data rate byte, not on each track; every
  // record must then be FM.
  bool fm_in_header = false;
};
std::optional<Bytes> ToTd0(const Disk& disk, const Td0Options& options = {});
// The CRC of TD0's every part.
unsigned Td0Crc(const Bytes& bytes, std::size_t from = 0, std::size_t to = std::string::npos);
// A header with a CRC that matches, for a signature ("TD" or "td"), a
// version, the stepping byte (bit 7: a comment follows) and the data rate
// byte (bit 7: FM).
Bytes Td0Header(const char* signature, int version, int stepping = 0, int rate = 2);
// The LZW and LZSS streams of `bytes`, as the compressed images hold them:
// LZW in blocks of `block_codes` codes, as the old versions write 4,096.
Bytes Td0Lzw(const Bytes& bytes, std::size_t block_codes = 4096);
Bytes Td0Lzss(const Bytes& bytes);
// HFE holds every cylinder from 0 to the disk's last, both heads, each
// track's records in their order as cells of a revolution: MFM, or FM when
// every record of the track has the FM flag (stored at twice its cell
// rate), at 500 kbit/s and 360 rpm for a 2HD disk (media type 0x20) or 250
// and 300 for the rest. A record holds any ID, deleted data (its data mark
// F8), status 0xa0 (its ID's CRC spoilt), 0xb0 (its data's CRC spoilt) or
// 0xf0 with no data (an ID with no data mark), and 128 << N bytes, N at
// most 6; a track that holds no record, or more than fit a revolution, is
// not held.
struct HfeOptions {
  int version = 1;  // 3: opcodes of an index, a bit rate, random cells and a skip, NOPs to pad
  bool fm_cell_first = false;    // an FM cell doubled as (cell, 0), not (0, cell)
  int cut_cylinder = -1;         // its cells end halfway through each side's second record's data
  int overstated_cylinder = -1;  // its IDs state N `overstated_n`, their data as it is
  int overstated_n = 6;
  bool write_protected = false;
  std::size_t rotated_cells = 0;  // every track's cells start that many later, the first at the end
};
std::optional<Bytes> ToHfe(const Disk& disk, const HfeOptions& options = {});

}  // namespace testing_d88

#endif  // ZORVEX_TESTS_FORMAT_WRITERS_H_
