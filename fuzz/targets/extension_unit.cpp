// Extension-unit descriptors and KS replies from the camera: a simulated camera whose unit
// descriptor, control lengths, ranges and replies come from the input (replies may be short or
// shorter than the control), driven through the library's extension-unit object and its vendor
// commands.
#include <atomic>
#include <vector>

#include <sim/camera.h>
#include <windows.h>

#include "device/extunit.h"
#include "device/vendorcmd.h"
#include "fuzz_support.h"

namespace
{

using fuzzsupport::Bytes;
using fuzzsupport::Input;
using fuzzsupport::Output;

// Index 0 is the unit the vendor commands run on. The seeds store indices into this table, so the
// order matters.
const GUID *const kUnits[] = {&sim::kVendorCmdUnit, &sim::kExtendedUnit, &sim::kIRUnit};

// Fields are read in a fixed order that Seeds mirrors. Length is below 80 and access is 0 to 3.
// replyBytes is set only when its flag byte has bit 0 set, and each of the five blocks holds at
// most 96 bytes.
sim::SimXuControl ReadControl(Input &in)
{
    sim::SimXuControl c;
    c.length = in.U8() % 80;
    c.access = in.U8() % 4;
    c.lengthProbeAnswersOk = in.Bool();
    if (in.Bool()) c.replyBytes = in.U8();
    c.value = in.Block(96);
    c.minimum = in.Block(96);
    c.maximum = in.Block(96);
    c.step = in.Block(96);
    c.def = in.Block(96);
    return c;
}

// Node is 0 to 15, and up to 7 controls are read, each with a selector 0 to 33. A repeated
// selector replaces the control read earlier.
sim::SimXu ReadUnit(Input &in)
{
    sim::SimXu unit;
    unit.guid = *kUnits[in.U8() % std::size(kUnits)];
    unit.node = in.U8() % 16;
    unit.firmware = in.Bool();
    if (in.Bool()) unit.rawDescriptor = in.Block(64);
    const unsigned controls = in.U8() % 8;
    for (unsigned i = 0; i < controls; ++i) {
        const uint32_t selector = in.U8() % 34;
        unit.controls[selector] = ReadControl(in);
    }
    return unit;
}

void Exercise(ExtUnitBase &unit, const sim::SimXu &described, Input &in)
{
    // The selectors the unit has, and one below and above the valid range.
    std::vector<ULONG> selectors = {0, 33};
    // A described selector of 0 or 33 appears twice and is simply exercised twice.
    for (const auto &entry : described.controls)
        selectors.push_back(entry.first);
    for (ULONG selector : selectors) {
        ULONG length = 0;
        LONGLONG a = 0, b = 0, c = 0, d = 0;
        unit.GetControlLength(selector, &length);
        unit.GetRangeValue(selector, &a, &b, &c, &d);
        unit.GetValue(selector, &a);
        const ULONG size = in.U8();
        // Each buffer is one byte longer than `size`, so a size of 0 still passes a valid pointer.
        // The declared size may disagree with the control's length.
        std::vector<BYTE> p(size + 1), q(size + 1), r(size + 1), s(size + 1);
        unit.GetRangeBuffer(selector, p.data(), q.data(), r.data(), s.data(), size);
        unit.GetBuffer(selector, p.data(), size);
        unit.SetBuffer(selector, q.data(), size);
        unit.SetValue(selector, LONGLONG(in.U64()));
    }
    // Chunk sizes run 0 to 2047 bytes. The chunk read back is then written to a possibly different
    // selector.
    std::vector<BYTE> chunk(in.U16() % 2048);
    unit.GetBufferChunked(in.U8() % 34, chunk.data(), ULONG(chunk.size()));
    unit.SetBufferChunked(in.U8() % 34, chunk.data(), ULONG(chunk.size()));
    DumpExtendedUnitControls(&unit);
}

// The named mutex is created once per process and shared by every input. Each command reads into
// fixed-size locals.
void VendorCommands(ExtUnitBase &unit)
{
    static HANDLE mutex = CreateMutexW(nullptr, FALSE, L"ZdDMFT_FFFF_FFFF_fuzz");
    DeviceIdentity identity{};
    BYTE block[32] = {};
    BYTE value = 0;
    USHORT word = 0;
    GetFWInfo_VendorCmd(&unit, mutex, &identity);
    cmdXMemReadBlock(&unit, mutex, 0x1000, block, sizeof(block));
    cmdXMemReadByte(&unit, mutex, 0x2000, &value);
    VendorCmd_ReadI2CReg8(&unit, mutex, &word);
}

// For each unit of the camera's profile, writes the bytes in the order ReadUnit reads them.
void Seeds(const fuzzsupport::SeedSink &add)
{
    // The simulated camera's own extended-controls unit, as its profile describes it.
    const sim::SimProfile rgb = sim::SimProfile::RgbCamera();
    int n = 0;
    for (const sim::SimXu &u : rgb.units) {
        Output out;
        size_t kind = 0;
        // A guid missing from kUnits leaves kind at 3, which ReadUnit reads as 3 % 3 = 0.
        while (kind < std::size(kUnits) && *kUnits[kind] != u.guid)
            ++kind;
        out.U8(uint8_t(kind)).U8(uint8_t(u.node)).U8(u.firmware).U8(0);
        // ReadUnit takes the count modulo 8, so at most 7 controls are written.
        const unsigned count = std::min<size_t>(u.controls.size(), 7);
        out.U8(uint8_t(count));
        unsigned written = 0;
        for (const auto &[selector, c] : u.controls) {
            if (written++ == count) break;
            out.U8(uint8_t(selector)).U8(uint8_t(c.length)).U8(uint8_t(c.access)).U8(c.lengthProbeAnswersOk);
            out.U8(c.replyBytes.has_value());
            if (c.replyBytes) out.U8(uint8_t(*c.replyBytes));
            out.Block(c.value).Block(c.minimum).Block(c.maximum).Block(c.step).Block(c.def);
        }
        // These trailing bytes feed the first reads of Exercise: a buffer size of 8 for selector
        // 0, then the start of its set value. Everything after them reads as zero.
        out.U8(8).U8(4).U8(16);
        add("unit-" + std::to_string(n++), out.Get());
    }
}

} // namespace

CAMLUMEN_FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    sim::SimProfile profile = sim::SimProfile::RgbCamera();
    profile.units.clear();
    // The profile keeps only the unit read from the input.
    profile.units.push_back(ReadUnit(in));
    // A copy is kept because the profile is moved into the camera.
    const sim::SimXu described = profile.units[0];
    Microsoft::WRL::ComPtr<IUnknown> source = sim::SimCamera::Create(std::move(profile));
    std::atomic<int32_t> gone{0};
    HRESULT hr = E_FAIL;
    // Both objects share one result and counter. Exercise uses the vendor unit when present,
    // otherwise the extended unit, which may itself be absent.
    ExtUnitBase unit(&source, *kUnits[0], &hr, &gone);
    ExtUnitBase extended(&source, *kUnits[1], &hr, &gone);
    Exercise(unit.IsPresent() ? unit : extended, described, in);
    if (unit.IsPresent()) VendorCommands(unit);
    return 0;
}
