// Handlers of the extended camera controls the transform answers itself.
#pragma once

#include "controls/property.h"

#define EXTENDED_HANDLER(name)                                                                                         \
    HRESULT name(CExtendedProperty *property, [[maybe_unused]] KSPROPERTY *request,                                    \
                 [[maybe_unused]] ULONG propertyLength, void *data, ULONG dataLength, ULONG *size)

EXTENDED_HANDLER(SceneModeHandler);
EXTENDED_HANDLER(TorchModeHandler);
EXTENDED_HANDLER(FlashModeHandler);
EXTENDED_HANDLER(WhiteBalanceModeHandler);
EXTENDED_HANDLER(ExposureModeHandler);
EXTENDED_HANDLER(FocusModeHandler);
EXTENDED_HANDLER(IsoModeHandler);
EXTENDED_HANDLER(FocusStateHandler);
EXTENDED_HANDLER(ZoomHandler);
EXTENDED_HANDLER(QJHDRHandler);
EXTENDED_HANDLER(PhotoTriggerTimeHandler);
// Provided for controls no customer set-up registers.
EXTENDED_HANDLER(FramingCapsHandler);
EXTENDED_HANDLER(IsoAdvanceModeHandler);
EXTENDED_HANDLER(BgBlurHandler);
EXTENDED_HANDLER(RoiHandler);

// Framing capabilities: the header, an 8-byte value, then one 40-byte record per frame size.
constexpr ULONG kFramingCapsSize = 680, kFramingRecordsOffset = 40, kFramingRecordSize = 40, kFramingSizes = 16;
// Region request: the header, then left, top, right, bottom (i32, frame pixels) from byte 32.
constexpr ULONG kRoiRequestSize = 48;

// Reads the four 3A status bytes (control 21); false when the read failed.
bool Read3AStatus(class CZdDMFT *transform, BYTE status[4]);
