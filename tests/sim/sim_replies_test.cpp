// The simulated camera's replies for profiles with fewer bytes than their controls claim: what
// fuzzing the extension units found (copies from empty or short profile data).
#include <vector>

#include <gtest/gtest.h>

#include "support/sim_fixture.h"

using sim::SimCamera;
using sim::SimProfile;
using sim::SimXu;

namespace
{

// Builds a topology request for one node: the unit's GUID as the property set, the control as the
// id, the caller's flags plus TOPOLOGY, and the whole KSP_NODE size as the request length.
HRESULT Node(SimCamera &cam, const GUID &unit, ULONG node, ULONG id, ULONG flags, void *data, ULONG length,
             ULONG *returned)
{
    KSP_NODE p{};
    p.Property.Set = unit;
    p.Property.Id = id;
    p.Property.Flags = flags | KSPROPERTY_TYPE_TOPOLOGY;
    p.NodeId = node;
    return cam.KsProperty(&p.Property, sizeof(p), data, length, returned);
}

// One extended-controls unit on node 2 with the given control 1 (and raw descriptor, when given).
Microsoft::WRL::ComPtr<SimCamera> CameraWith(const sim::SimXuControl &control,
                                             std::optional<std::vector<uint8_t>> descriptor = std::nullopt)
{
    SimProfile profile = SimProfile::RgbCamera();
    SimXu unit;
    unit.guid = sim::kExtendedUnit;
    unit.node = 2;
    unit.controls[1] = control;
    unit.rawDescriptor = std::move(descriptor);
    profile.units = {unit};
    return SimCamera::Create(std::move(profile));
}

} // namespace

TEST(SimReplies, EmptyRawDescriptorAnswersNothing)
{
    // An empty raw descriptor makes the INFO query succeed with 0 bytes. got starts at 99 to show
    // that the count is really written.
    auto cam = CameraWith({}, std::vector<uint8_t>{});
    BYTE buffer[32];
    ULONG got = 99;
    EXPECT_EQ(Node(*cam.Get(), sim::kExtendedUnit, 2, KSPROPERTY_EXTENSION_UNIT_INFO, KSPROPERTY_TYPE_GET, buffer,
                   sizeof(buffer), &got),
              S_OK);
    EXPECT_EQ(got, 0u);
}

TEST(SimReplies, ShortProfileBytesAreZeroFilled)
{
    // The control claims 4 bytes but stores 2. The GET still returns 4, with zeros for the missing
    // two written over the 0xEE fill.
    sim::SimXuControl control;
    control.length = 4;
    control.value = {0x11, 0x22}; // two of four bytes
    auto cam = CameraWith(control);
    std::vector<BYTE> value(4, 0xEE);
    ULONG got = 0;
    ASSERT_EQ(Node(*cam.Get(), sim::kExtendedUnit, 2, 1, KSPROPERTY_TYPE_GET, value.data(), 4, &got), S_OK);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(value, (std::vector<BYTE>{0x11, 0x22, 0, 0}));

    // Ranges and default with no bytes at all.
    const ULONG header = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER);
    // The ranges and default replies follow a description and members header. With no stored
    // bytes, their 12 and 4 payload bytes come back zero rather than left at 0xEE.
    std::vector<BYTE> ranges(header + 12, 0xEE);
    ASSERT_EQ(Node(*cam.Get(), sim::kExtendedUnit, 2, 1, KSPROPERTY_TYPE_BASICSUPPORT, ranges.data(),
                   ULONG(ranges.size()), &got),
              S_OK);
    EXPECT_EQ(std::vector<BYTE>(ranges.begin() + header, ranges.end()), std::vector<BYTE>(12, 0));
    std::vector<BYTE> def(header + 4, 0xEE);
    ASSERT_EQ(
        Node(*cam.Get(), sim::kExtendedUnit, 2, 1, KSPROPERTY_TYPE_DEFAULTVALUES, def.data(), ULONG(def.size()), &got),
        S_OK);
    EXPECT_EQ(std::vector<BYTE>(def.begin() + header, def.end()), std::vector<BYTE>(4, 0));
}

// Firmware command controls 10 and 11 keep their own required size. Although the profile shortens
// them to 2 bytes, a 2-byte SET is refused as too small and a 2-byte GET asks for more.
TEST(SimReplies, FirmwareControlsNeedWholeBlocks)
{
    SimProfile profile = SimProfile::RgbCamera();
    SimXu *vendor = profile.Unit(sim::kVendorCmdUnit);
    ASSERT_NE(vendor, nullptr);
    ASSERT_TRUE(vendor->firmware);
    vendor->controls[10].length = 2; // a profile claiming a shorter command block
    vendor->controls[11].length = 2;
    const ULONG node = vendor->node;
    auto cam = SimCamera::Create(std::move(profile));
    BYTE small[2] = {};
    ULONG got = 0;
    EXPECT_EQ(Node(*cam.Get(), sim::kVendorCmdUnit, node, 10, KSPROPERTY_TYPE_SET, small, 2, &got),
              HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(Node(*cam.Get(), sim::kVendorCmdUnit, node, 11, KSPROPERTY_TYPE_GET, small, 2, &got),
              HRESULT_FROM_WIN32(ERROR_MORE_DATA));
}
