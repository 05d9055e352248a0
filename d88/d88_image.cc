#include "d88/d88_image.h"

#include <algorithm>
#include <bitset>
#include <climits>
#include <cstring>

namespace d88 {
namespace {

// Largest size code whose nominal sector size 128 << n is still an int.
constexpr int kMaxSizeCode = 23;

}  // namespace

D88Image::~D88Image() { Close(); }

bool D88Image::Open(const char* path, const char* format) {
  Close();
  if (path == nullptr) return true;
  Forget();
  return source_.OpenFile(path) && OpenSource(format);
}

bool D88Image::Open(const unsigned char* data, std::int64_t size, const char* format) {
  Close();
  Forget();
  source_.OpenMemory(data, size);
  return OpenSource(format);
}

void D88Image::Forget() {
  // Nothing of the last image outlives it, the disk's name included.
  disk_.Clear();
  selected_ = false;
  notes_full_ = false;
  format_error_.clear();
  keep_ids_.clear();
  ForgetKept();
}

bool D88Image::OpenSource(const char* format) {
  unsigned char head[kFormatHeadSize];
  const int head_size = source_.Read(0, head, kFormatHeadSize);

  const ImageFormat* chosen = nullptr;
  if (format != nullptr) {
    chosen = FindImageFormat(format);
    if (chosen == nullptr) {
      format_error_ = "no such format";
      Close();
      return false;
    }
  } else {
    // The default format is what a file that no other claims is read as.
    for (int i = 0; i < kImageFormatCount && chosen == nullptr; ++i) {
      const ImageFormat* candidate = kImageFormats[i];
      if (candidate != &kDefaultFormat && candidate->detect(head, head_size, source_)) {
        chosen = candidate;
      }
    }
    if (chosen == nullptr) chosen = &kDefaultFormat;
  }
  std::string why;
  if (!chosen->decode(source_, disk_, &why)) {
    format_error_ = why.empty() ? "its header does not fit" : why;
    Close();
    return false;
  }
  if (source_.Failed()) {
    Close();
    return false;
  }
  // A format read whole holds one disk, which its decode filled.
  if (chosen->select == nullptr) {
    disk_.Finish();
    disk_.AddDisk(0, false);
  }
  format_ = chosen;
  disk_count_ = disk_.disk_count();
  return true;
}

void D88Image::Close() {
  source_.Close();
  format_ = nullptr;
  disk_count_ = 0;
}

std::string D88Image::NotImageReason() {
  if (!IsOpen() || format_->not_image == nullptr) return "";
  return format_->not_image(source_, disk_);
}

int D88Image::DiskRepeatOf(int index) const {
  if (index < 0 || index >= disk_count_) return -1;
  for (int earlier = 0; earlier < index; ++earlier) {
    if (disk_.disk_start(earlier) == disk_.disk_start(index)) return earlier;
  }
  return -1;
}

bool D88Image::SelectDisk(int index) {
  if (!IsOpen()) return false;
  selected_ = false;
  media_found_ = false;
  finished_ = false;
  kept_disk_ = -1;
  std::fill(std::begin(last_walked_), std::end(last_walked_), 0);
  if (format_->select != nullptr) {
    disk_.ClearDisk();
    kept_bytes_ = 0;
    notes_full_ = false;
  }
  if (index < 0 || index >= disk_count_) return false;
  if (format_->select != nullptr && !format_->select(source_, index, disk_)) return false;
  FindKept();
  // A disk with no size field of its own is as large as the file.
  if (!disk_.has_size_field) {
    disk_.size = static_cast<std::int32_t>(std::min<std::int64_t>(FileSize(), INT32_MAX));
  }
  selected_ = true;
  return true;
}

void D88Image::FinishDisk() {
  if (format_->finish != nullptr && !finished_) {
    format_->finish(source_, disk_);
    finished_ = true;
  }
}

int D88Image::MediaType() {
  if (!selected_ || !IsOpen()) return -1;
  FinishDisk();
  if (format_->media_of_track_bytes != nullptr && !media_found_) {
    std::int64_t largest = 0;
    for (int track = 0; track < kTrackCount; ++track) {
      std::int64_t bytes = 0;
      WalkTrack(track, [&](const RecordView& record) {
        bytes += record.data_size();
        return false;
      });
      largest = std::max(largest, bytes);
    }
    disk_.media_type = format_->media_of_track_bytes(largest);
    media_found_ = true;
  }
  return disk_.media_type;
}

std::int32_t D88Image::DiskSize() const { return selected_ ? disk_.size : 0; }

std::int64_t D88Image::TrackOffset(int track) {
  if (track < 0 || track >= kTrackCount) return 0;
  // A format that reads the file through once knows where a track lies
  // only once it is read whole: a later track record of the track may move
  // it.
  if (IsOpen() && selected_) FinishDisk();
  return disk_.track_offset(track);
}

bool D88Image::TrackReadable(int track) {
  if (!IsOpen() || !selected_ || track < 0 || track >= kTrackCount ||
      !disk_.track_readable(track)) {
    return false;
  }
  // A format that reads the file through once knows that a track is not
  // stored only at the end of the file: it reads on as far as the track.
  if (format_->finish != nullptr && !finished_ && disk_.track_offset(track) < 0) {
    while (!disk_.track(track).ended() && disk_.track_offset(track) < 0 && !source_.Failed()) {
      format_->walk_on(source_, disk_, track, kNoPackedId);
    }
  }
  return disk_.track_readable(track);
}

std::vector<Note> D88Image::DiskNotes() {
  if (!selected_ || !IsOpen()) return {};
  FinishDisk();
  if (format_->full_notes != nullptr && !notes_full_) {
    format_->full_notes(source_, disk_);
    notes_full_ = true;
  }
  std::vector<Note> notes = disk_.notes();
  if (format_ != nullptr && format_->walk_notes != nullptr) format_->walk_notes(disk_, notes);
  return notes;
}

void D88Image::SetSectorRange(int first, int last) {
  first_sector_ = first;
  last_sector_ = last;
}

void D88Image::KeepFirstOf(std::vector<std::vector<std::uint32_t>> ids) {
  keep_ids_ = std::move(ids);
  keep_ids_.resize(kTrackCount);
  for (int track = 0; track < kTrackCount; ++track) {
    keep_rs_[track].reset();
    for (const std::uint32_t id : keep_ids_[static_cast<std::size_t>(track)]) {
      keep_rs_[track].set(id >> 16 & 0xff);
    }
  }
  ForgetKept();
  if (selected_) FindKept();
  // What was walked before is walked again as it is needed, so that every
  // record of a kept ID is seen.
  if (format_ != nullptr && format_->select != nullptr && format_->reads_again) {
    for (int track = 0; track < kTrackCount; ++track) disk_.track(track).Drop();
    kept_bytes_ = 0;
  }
}

void D88Image::ForgetKept() {
  kept_.clear();
  kept_disk_ = -1;
}

void D88Image::FindKept() {
  kept_disk_ = -1;
  if (keep_ids_.empty()) return;
  // A disk that repeats another's header is the same disk.
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    if (kept_[i].start == disk_.start) kept_disk_ = static_cast<int>(i);
  }
  if (kept_disk_ >= 0 && format_->decodes_afresh) {
    KeptOfDisk& kept = kept_[static_cast<std::size_t>(kept_disk_)];
    kept.records.clear();
    std::fill(kept.tracks.begin(), kept.tracks.end(), KeptTrack());
  }
  if (kept_disk_ < 0) {
    kept_.push_back({disk_.start, {}, {}});
    kept_.back().tracks.resize(kTrackCount);
    kept_disk_ = static_cast<int>(kept_.size()) - 1;
  }
}

const D88Image::KeptFirst* D88Image::KeptOf(int track, std::uint32_t id) const {
  for (const KeptFirst& kept : kept_[static_cast<std::size_t>(kept_disk_)].records) {
    if (kept.track == track && kept.id == id) return &kept;
  }
  return nullptr;
}

TrackRecords* D88Image::Walkable(int track) {
  if (!TrackReadable(track) || source_.Failed()) return nullptr;
  last_walked_[track] = ++walks_;
  return &disk_.track(track);
}

bool D88Image::WalkOn(int track, std::uint64_t until) {
  TrackRecords& records = disk_.track(track);
  const int count = records.count();
  // Dropped before a walk begins rather than after its first record takes
  // its room, the records of the tracks walked before leave their memory to
  // this one's.
  if (records.read() == 0 && kept_bytes_ - records.Bytes() > kMostKeptBytes) Trim(track);
  const std::size_t bytes_before = records.Bytes();
  format_->walk_on(source_, disk_, track, until);
  kept_bytes_ += records.Bytes() - bytes_before;
  if (source_.Failed()) return false;
  if (kept_disk_ >= 0) {
    KeptOfDisk& kept = kept_[static_cast<std::size_t>(kept_disk_)];
    const std::vector<std::uint32_t>& wanted = keep_ids_[static_cast<std::size_t>(track)];
    const std::bitset<256>& rs = keep_rs_[track];
    for (int i = count; !wanted.empty() && i < records.count(); ++i) {
      const std::uint32_t id = records.View(i).PackedId();
      // R alone rules out the fillers of a hostile track at a glance.
      if (rs.test(id >> 16 & 0xff) && std::find(wanted.begin(), wanted.end(), id) != wanted.end() &&
          KeptOf(track, id) == nullptr) {
        kept.records.push_back({track, i, id, records.Kept(i)});
      }
    }
    if (records.ended()) {
      KeptTrack& whole = kept.tracks[static_cast<std::size_t>(track)];
      whole.whole = true;
      whole.end_at = records.end_at();
      whole.last = records.end() == WalkEnd::kSectorCount ? records.read() - 1 : -1;
    }
  }
  if (records.count() > count && kept_bytes_ - records.Bytes() > kMostKeptBytes) Trim(track);
  return true;
}

void D88Image::RewindTo(int track, int count) {
  // A format read whole has every track walked, read by no walk.
  if (format_->walk_on == nullptr) return;
  TrackRecords& records = disk_.track(track);
  records.Rewind(count);
  if (kept_disk_ < 0) return;
  // What the walks did not pass was not kept.
  KeptOfDisk& kept = kept_[static_cast<std::size_t>(kept_disk_)];
  kept.records.erase(std::remove_if(kept.records.begin(), kept.records.end(),
                                    [&](const KeptFirst& first) {
                                      return first.track == track && first.index >= count;
                                    }),
                     kept.records.end());
  if (!records.ended()) kept.tracks[static_cast<std::size_t>(track)] = KeptTrack();
}

void D88Image::Trim(int track) {
  if (!format_->reads_again) return;
  TrackRecords& own = disk_.track(track);
  while (kept_bytes_ - own.Bytes() > kMostKeptBytes) {
    int oldest = -1;
    for (int t = 0; t < kTrackCount; ++t) {
      if (t == track || disk_.track(t).Bytes() == 0) continue;
      if (oldest < 0 || last_walked_[t] < last_walked_[oldest]) oldest = t;
    }
    if (oldest < 0) return;
    TrackRecords& dropped = disk_.track(oldest);
    const std::size_t bytes = dropped.Bytes() + own.Bytes();
    dropped.Drop(&own);
    kept_bytes_ = kept_bytes_ - bytes + dropped.Bytes() + own.Bytes();
  }
}

bool D88Image::FindSector(int track, std::uint64_t id, SectorRecord* found) {
  TrackRecords* records = Walkable(track);
  if (records == nullptr) return false;
  const auto found_at = [&](int i) {
    if (records->EndsAfter(i)) records->WalkedWhole();
    *found = records->View(i).Record();
    return true;
  };
  const int seen = records->Find(id, 0);
  if (seen >= 0) return found_at(seen);
  // The records dropped since they were walked: the first of a kept ID is
  // known, and so is its absence from a track walked whole; the walk that
  // found them met the track's end where it met it.
  if (kept_disk_ >= 0 && id < kNoPackedId) {
    const auto packed = static_cast<std::uint32_t>(id);
    const KeptTrack& whole =
        kept_[static_cast<std::size_t>(kept_disk_)].tracks[static_cast<std::size_t>(track)];
    if (const KeptFirst* kept = KeptOf(track, packed)) {
      if (whole.whole && kept->index == whole.last) records->WalkedWholeAt(whole.end_at);
      *found = RecordView(kept->id, kept->kept).Record();
      return true;
    }
    const std::vector<std::uint32_t>& wanted = keep_ids_[static_cast<std::size_t>(track)];
    if (whole.whole && std::find(wanted.begin(), wanted.end(), packed) != wanted.end()) {
      records->WalkedWholeAt(whole.end_at);
      return false;
    }
  }
  while (!records->ended()) {
    const int count = records->count();
    if (!WalkOn(track, id)) return false;
    const int at = records->Find(id, count);
    if (at >= 0) return found_at(at);
  }
  records->WalkedWhole();
  return false;
}

int D88Image::ReadSector(int track, int c, int h, int r, int n, unsigned char* dest,
                         int max_bytes) {
  SectorRecord found;
  if (max_bytes < 0 || !FindSector(track, PackId(c, h, r, n), &found)) return 0;
  return ReadData(found, dest, max_bytes);
}

int D88Image::ReadSectors(int track, int c, int h, int r, int n, unsigned char* dest, int length,
                          RunOutcome* outcome) {
  RunOutcome unused;
  RunOutcome& run = outcome != nullptr ? *outcome : unused;
  run.done = 0;
  run.stopped = false;
  run.missing = false;
  run.short_bytes = 0;
  run.record_count = 0;
  if (length <= 0) return 0;
  // The records given state their track's whole count: see WalkTrack.
  if (run.records != nullptr && run.record_capacity > 0 && selected_ && IsOpen()) FinishDisk();
  auto stop = [&](bool missing, int short_bytes) {
    run.stopped = true;
    run.track = track;
    run.c = c;
    run.h = h;
    run.r = r;
    run.n = n;
    run.missing = missing;
    run.short_bytes = short_bytes;
    return run.done;
  };
  if (n < 0 || n > kMaxSizeCode) return stop(true, 0);
  int step = 128 << n;
  while (run.done < length) {
    if (length - run.done < step) step = length - run.done;
    SectorRecord found;
    if (!FindSector(track, PackId(c, h, r, n), &found)) return stop(true, 0);
    const int got = ReadData(found, dest != nullptr ? dest + run.done : nullptr, step);
    if (run.record_count < run.record_capacity) run.records[run.record_count++] = found;
    if (got < step) return stop(false, got);
    run.done += step;
    // A found sector had a byte-sized ID and a valid track index, so none of
    // these increments can overflow.
    if (r == last_sector_) {
      ++track;
      if (h == 0) {
        h = 1;
      } else {
        h = 0;
        ++c;
      }
      r = first_sector_;
    } else {
      ++r;
    }
  }
  return run.done;
}

int D88Image::ReadTrackIds(int track, unsigned char* dest, int capacity) {
  if (capacity < 4) return 0;
  int written = 0;
  WalkTrack(track, [&](const RecordView& record) {
    dest[written++] = static_cast<unsigned char>(record.c());
    dest[written++] = static_cast<unsigned char>(record.h());
    dest[written++] = static_cast<unsigned char>(record.r());
    dest[written++] = static_cast<unsigned char>(record.n());
    return capacity - written < 4;
  });
  return source_.Failed() ? 0 : written;
}

int D88Image::ReadData(const SectorRecord& record, unsigned char* dest, int max_bytes) {
  const int wanted = record.data_size < max_bytes ? record.data_size : max_bytes;
  if (wanted <= 0) return 0;
  if (dest == nullptr) {
    if (record.data_offset < 0) return wanted;
    const std::int64_t held = source_.Size() - record.data_offset;
    return held <= 0 ? 0 : held < wanted ? static_cast<int>(held) : wanted;
  }
  if (record.data_offset < 0) {
    if (record.encoded >= 0) {
      const int got =
          format_->read_encoded(source_, record.encoded, record.data_size, dest, wanted);
      return source_.Failed() ? 0 : got;
    }
    if (record.held >= 0) {
      // Never past what the disk holds, whatever record is asked for.
      if (record.held > disk_.held_size() - wanted) return 0;
      std::memcpy(dest, disk_.held(record.held), static_cast<std::size_t>(wanted));
    } else {
      std::memset(dest, record.fill, static_cast<std::size_t>(wanted));
    }
    return wanted;
  }
  const int got = source_.Read(record.data_offset, dest, wanted);
  return source_.Failed() ? 0 : got;
}

}  // namespace d88
