// The test controls of the stand-in library (glacis_test_knobs.h). Built into a library of its
// own that only tests and benchmarks link: no program can stage, fault or observe the machine
// through it.
#include "platform/testing/glacis_test_knobs.h"

#include <sys/sysmacros.h>

#include "platform/glacis_state.h"
#include "platform/testing/glacis_faults.h"

using namespace glacis_detail;

namespace glacis_test {

// Replaces the state whole, so the decorator it owns goes with its faults, and pointers into the
// old state are invalid afterwards. The scan flag lives outside the state and has to be cleared
// separately.
void Reset() {
  std::lock_guard<std::mutex> guard(g_mutex);
  delete g_state;
  g_state = new State;
  g_machine_scan_asked = false;
}

std::vector<std::string> ListedDisks() {
  std::lock_guard<std::mutex> guard(g_mutex);
  std::vector<std::string> paths;
  if (g_state->discovered)
    for (const Unusable& listed : g_state->unusable) paths.push_back(listed.path);
  return paths;
}

void SetDeviceRoots(const std::string& sys, const std::string& proc, const std::string& dev, const std::string& mem) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_state->device_roots = {sys, proc, dev, mem};
}

void SetKernelStandIn(const std::string& path, uint32_t major, uint32_t minor) {
  std::lock_guard<std::mutex> guard(g_mutex);
  // Entries add up: a second call appends to the list and does not replace the first.
  g_state->kernel_stand_ins.emplace_back(path, makedev(major, minor));
}

void SetTableRequests(std::function<std::unique_ptr<linux_devices::TableRequests>(uint32_t drive)> requests) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_state->table_requests = std::move(requests);
}

void SetUnmount(std::function<int(const std::string& point)> unmount) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_state->unmount = std::move(unmount);
}

// Checks the whole spec before changing anything, so a refusal leaves the volume list as it was
// and uses up no number.
uint32_t DeclareVolume(const VolumeSpec& spec) {
  return Locked([&](State& s) -> uint32_t {
    char letter = 0;
    if (spec.extents.empty() || !ParseLetter(static_cast<uint8_t>(spec.letter), &letter) || LetterTaken(s, letter, 0))
      return 0;
    uint32_t sector_size = 0;
    for (size_t i = 0; i < spec.extents.size(); ++i) {
      const Extent& e = spec.extents[i];
      Disk* d = DiskAt(s, e.drive);
      if (!d || !PlaceFits(*d, e.start, e.length) || Overlaps(s, e.drive, e.start, e.length, 0)) return 0;
      // The new volume is not in the state yet, so Overlaps cannot see its other extents; each is
      // compared here with those before it. Ranges are half-open: start 100 length 50 and start
      // 150 length 10 on one drive only touch (150 < 150 is false) and are accepted.
      for (size_t j = 0; j < i; ++j) {
        const Extent& o = spec.extents[j];
        if (o.drive == e.drive && e.start < o.start + o.length && o.start < e.start + e.length) return 0;
      }
      // Zero means no extent has been seen yet. The first drive sets the size and the later ones
      // must match it, so 512 followed by 4096 is refused.
      if (sector_size && sector_size != d->sector_size) return 0;
      sector_size = d->sector_size;
    }
    OsVolume v;
    v.number = s.next_volume++;
    v.extents = spec.extents;
    v.sector_size = sector_size;
    v.letter = letter;
    v.flags = spec.flags;
    v.name = spec.name.empty() ? DefaultVolumeName(v.number) : spec.name;
    s.volumes.push_back(v);
    return v.number;
  });
}

void SetVolumeBusy(uint32_t number, bool busy, std::vector<HoldingProcess> holders) {
  Locked([&](State& s) {
    // An unknown number or a volume marked real is silently left alone. Making a volume idle also
    // drops its holders, whatever list was passed.
    if (OsVolume* v = VolumeNumbered(s, number); v && !v->real) {
      v->busy = busy;
      v->holders = busy ? std::move(holders) : std::vector<HoldingProcess>{};
    }
  });
}

void AddVolumeWrites(uint32_t number, uint64_t writes) {
  Locked([&](State& s) {
    // Adds to the counter instead of setting it, and unlike SetVolumeBusy applies to real volumes
    // too.
    if (OsVolume* v = VolumeNumbered(s, number)) v->write_counter += writes;
  });
}

void SetRequestHook(std::function<uint32_t(uint32_t, char, uint64_t, uint64_t)> hook) {
  // An empty function removes the hook, since Request tests it before calling. While one is set,
  // MayTellZeros answers false for every range.
  Locked([&](State& s) { Faults(s).request_hook = std::move(hook); });
}

void MakeDriveReadOnly(uint32_t drive) {
  Locked([&](State& s) {
    if (Disk* d = DiskAt(s, drive)) d->writable = false;
  });
}

void AddBadSector(uint32_t drive, uint64_t sector, uint32_t fail_times) {
  Locked([&](State& s) {
    // Marking the same sector again overwrites its count: 3 followed by 1 leaves one failure, not
    // four. A drive that does not exist gets no mark.
    if (DiskAt(s, drive)) Faults(s).bad[drive][sector] = fail_times;
  });
}

Counters DriveCounters(uint32_t drive) {
  return Locked([&](State& s) {
    Disk* d = DiskAt(s, drive);
    // The caller gets a copy that later requests do not change; an unknown drive gives default
    // counters, the same as Counters{}.
    return d ? d->counters : Counters{};
  });
}

std::vector<Invalidation> Invalidations() {
  return Locked([](State& s) { return s.invalidations; });
}

void SetInvalidateAnswer(uint32_t code) {
  Locked([&](State& s) {
    // The flag stays set until Reset, so even a code of kGsOk is answered by the decorator and not
    // by the wrapped answers.
    Faults(s).reread_answered = true;
    Faults(s).reread_answer = code;
  });
}

void SetInitAnswer(bool fail, uint32_t status, uint32_t system) {
  Locked([&](State& s) {
    FaultyAnswers& faults = Faults(s);
    faults.start_fails = fail;
    // Set even when fail is true, but then Start returns before it reaches the words. A later call
    // with fail false makes them take effect once the wrapped start succeeds.
    faults.start_words = true;
    faults.status = status;
    faults.system = system;
  });
}

void SetDriveInfoEditor(std::function<void(uint32_t, uint8_t*)> editor) {
  Locked([&](State& s) { Faults(s).SetDriveRecordEditor(std::move(editor)); });
}

namespace {
// Copies the fields out, so a view stays valid and unchanged after the volume moves or goes. The
// lock owner itself is not shown, only whether there is one: any non-zero owner reads as locked.
VolumeView View(const OsVolume& v) {
  VolumeView out;
  out.number = v.number;
  out.extents = v.extents;
  out.letter = v.letter;
  out.flags = v.flags;
  out.busy = v.busy;
  out.locked = v.lock_owner != 0;
  out.lock_mode = v.lock_mode;
  out.dismounts = v.dismounts;
  out.write_counter = v.write_counter;
  return out;
}
}  // namespace

std::optional<VolumeView> Volume(uint32_t number) {
  // The return type is spelled out because the two returns differ in type, which deduction would
  // reject.
  return Locked([&](State& s) -> std::optional<VolumeView> {
    if (auto* v = VolumeNumbered(s, number)) return View(*v);
    return std::nullopt;
  });
}

std::vector<VolumeView> Volumes() {
  return Locked([](State& s) {
    std::vector<VolumeView> out;
    for (const auto& v : s.volumes) out.push_back(View(v));
    return out;
  });
}

std::vector<PlaceLetter> PlaceLetters() {
  return Locked([](State& s) { return s.place_letters; });
}

bool DriveInvisible(uint32_t drive) {
  return Locked([&](State& s) {
    Disk* d = DiskAt(s, drive);
    // An unknown drive answers false, the same as a visible one.
    return d && d->invisible;
  });
}

uint32_t GlobalFlags() {
  return Locked([](State& s) { return s.global_flags; });
}

}  // namespace glacis_test
