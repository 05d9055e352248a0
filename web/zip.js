// Zip archives of stored (uncompressed) files. The items are a few
// kilobytes each and every unzip reads a stored entry, so there is nothing
// to gain from deflating them. Names are written in UTF-8 and flagged so
// (general purpose bit 11): an image's Japanese name stays itself in every
// archiver.
(function (root) {
  'use strict';

  const UTF8_FLAG = 0x0800;
  const VERSION_NEEDED = 20; // 2.0: folders
  const MADE_BY = (3 << 8) | 20; // Unix, so that the modes below count
  const FILE_MODE = 0o100644;
  const FOLDER_MODE = 0o40755;
  const MSDOS_FOLDER = 0x10;

  const CRC_TABLE = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();

  function crc32(bytes) {
    let crc = 0xffffffff;
    for (let i = 0; i < bytes.length; i++) crc = CRC_TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
    return (crc ^ 0xffffffff) >>> 0;
  }

  // The MS-DOS time and date of `date` in local time, as archivers store
  // them: two-second steps, years 1980 to 2107.
  function dosDateTime(date) {
    let year = date.getFullYear();
    let month = date.getMonth() + 1;
    let day = date.getDate();
    let hours = date.getHours();
    let minutes = date.getMinutes();
    let seconds = date.getSeconds();
    if (year < 1980) {
      [year, month, day, hours, minutes, seconds] = [1980, 1, 1, 0, 0, 0];
    } else if (year > 2107) {
      [year, month, day, hours, minutes, seconds] = [2107, 12, 31, 23, 59, 58];
    }
    return {
      time: (hours << 11) | (minutes << 5) | (seconds >> 1),
      date: ((year - 1980) << 9) | (month << 5) | day,
    };
  }

  // `entries`: [{name, data}] in archive order, `data` a Uint8Array; a name
  // that ends in "/" is a folder and has no data. Every entry gets the time
  // `date`. Returns the archive's bytes.
  function makeZip(entries, date) {
    const encoder = new TextEncoder();
    const stamp = dosDateTime(date);
    const prepared = entries.map((entry) => {
      const name = encoder.encode(entry.name);
      const folder = entry.name.endsWith('/');
      const data = folder ? new Uint8Array(0) : entry.data;
      if (name.length > 0xffff) throw new Error('a name too long for a zip archive: ' + entry.name);
      return { name, folder, data, crc: crc32(data) };
    });
    if (prepared.length > 0xffff) throw new Error('too many entries for a zip archive');

    let total = 22;
    for (const entry of prepared) total += 30 + 46 + 2 * entry.name.length + entry.data.length;
    if (total > 0xffffffff) throw new Error('too large for a zip archive');
    const bytes = new Uint8Array(total);
    const view = new DataView(bytes.buffer);
    let at = 0;
    const u16 = (value) => {
      view.setUint16(at, value, true);
      at += 2;
    };
    const u32 = (value) => {
      view.setUint32(at, value >>> 0, true);
      at += 4;
    };
    const put = (chunk) => {
      bytes.set(chunk, at);
      at += chunk.length;
    };
    // The fields that the local header and the central directory share.
    const common = (entry) => {
      u16(VERSION_NEEDED);
      u16(UTF8_FLAG);
      u16(0); // stored
      u16(stamp.time);
      u16(stamp.date);
      u32(entry.crc);
      u32(entry.data.length); // compressed size
      u32(entry.data.length);
      u16(entry.name.length);
      u16(0); // no extra field
    };

    const offsets = [];
    for (const entry of prepared) {
      offsets.push(at);
      u32(0x04034b50);
      common(entry);
      put(entry.name);
      put(entry.data);
    }
    const centralStart = at;
    prepared.forEach((entry, index) => {
      u32(0x02014b50);
      u16(MADE_BY);
      common(entry);
      u16(0); // no comment
      u16(0); // disk 0
      u16(0); // internal attributes: binary
      u32(entry.folder ? ((FOLDER_MODE << 16) | MSDOS_FOLDER) >>> 0 : (FILE_MODE << 16) >>> 0);
      u32(offsets[index]);
      put(entry.name);
    });
    const centralSize = at - centralStart;
    u32(0x06054b50);
    u16(0); // this disk
    u16(0); // the disk where the central directory starts
    u16(prepared.length);
    u16(prepared.length);
    u32(centralSize);
    u32(centralStart);
    u16(0); // no comment
    return bytes;
  }

  const api = { crc32, makeZip, dosDateTime };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.ZorvexZip = api;
})(this);
