// The simulated camera's answers for the camera controls: every extended-unit control and
// extended camera control the transform's control layer touches, each with a range of its own.
#include <cstring>

#include <sim/camera.h>

namespace sim
{

namespace
{

SimXuControl Xu(uint32_t length, std::vector<uint8_t> value, std::vector<uint8_t> minimum, std::vector<uint8_t> maximum,
                std::vector<uint8_t> step, std::vector<uint8_t> def,
                uint32_t access = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET)
{
    SimXuControl c;
    c.length = length;
    c.access = access;
    c.value = std::move(value);
    c.minimum = std::move(minimum);
    c.maximum = std::move(maximum);
    c.step = std::move(step);
    c.def = std::move(def);
    return c;
}

SimXuControl XuNumber(uint32_t length, int64_t value, int64_t minimum, int64_t maximum, int64_t step, int64_t def,
                      uint32_t access = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET)
{
    return Xu(length, XuBytes(value, length), XuBytes(minimum, length), XuBytes(maximum, length), XuBytes(step, length),
              XuBytes(def, length), access);
}

SimExtendedControl Extended(ULONGLONG capability, ULONGLONG flags, size_t payloadBytes, bool async = false)
{
    SimExtendedControl c;
    c.capability = capability;
    c.flags = flags;
    c.payload.assign(payloadBytes, 0);
    c.async = async;
    return c;
}

} // namespace

SimProfile SimProfile::ControlsCamera()
{
    SimProfile p = RgbCamera();
    // Ranges of a real module where the controls' handlers compute with them (log2 seconds,
    // focus steps, kelvin, the power-line states, privacy on/off); each still its own.
    p.cameraControl[KSPROPERTY_CAMERACONTROL_EXPOSURE] = {-11, -3, 1, -6, -6, 1, 3};
    p.cameraControl[KSPROPERTY_CAMERACONTROL_FOCUS] = {0, 250, 5, 100, 100, 1, 3};
    p.cameraControl[KSPROPERTY_CAMERACONTROL_PRIVACY] = {0, 1, 1, 0, 0, 2, 2};
    p.procAmp[KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE] = {2800, 6500, 10, 4600, 4600, 1, 3};
    p.procAmp[KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY] = {0, 3, 1, 2, 2, 2, 2};
    SimXu *ext = p.Unit(kExtendedUnit);
    // Locks: one byte, on/off.
    ext->controls[4] = XuNumber(1, 0, 0, 1, 1, 0);
    ext->controls[5] = XuNumber(1, 0, 0, 1, 1, 0);
    ext->controls[6] = XuNumber(1, 0, 0, 1, 1, 0);
    // Torch and flash: [0] mode bits, [1] level; the level step is the second byte of the step.
    ext->controls[7] = Xu(2, {0, 0}, {0, 0}, {0x01, 100}, {1, 10}, {0, 50});
    ext->controls[8] = Xu(2, {0, 0}, {0, 0}, {0x15, 100}, {1, 5}, {0, 0});
    ext->controls[9] = XuNumber(4, 1, 1, 0x1F, 1, 1);
    ext->controls[10] = XuNumber(2, 1, 1, 0x7FFF, 1, 1);
    ext->controls[11] = XuNumber(1, 0, 0, 1, 1, 0);
    // 3A status: auto exposure, auto focus, auto white balance converged.
    ext->controls[21] =
        Xu(4, {1, 1, 1, 0}, {0, 0, 0, 0}, {4, 4, 4, 4}, {1, 1, 1, 1}, {0, 0, 0, 0}, KSPROPERTY_TYPE_GET);
    // Region: the maximum is the whole 1280x720 frame with exposure, white balance and focus.
    ext->controls[20] =
        Xu(10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::vector<uint8_t>(10, 0),
           {0, 0, 0, 0, 0xCF, 0x02, 0xFF, 0x04, 0x0D, 0x00}, std::vector<uint8_t>(10, 0), std::vector<uint8_t>(10, 0));
    ext->controls[19] = XuNumber(1, 0, 0, 1, 1, 0);

    // Extended controls the driver answers: thumbnail, warm start, HDR, profile, face
    // authentication; each with its own capability.
    p.extended[KSPROPERTY_CAMERACONTROL_EXTENDED_PHOTOTHUMBNAIL] = Extended(0x1, 0, 8);
    p.extended[KSPROPERTY_CAMERACONTROL_EXTENDED_WARMSTART] = Extended(0x3, 0, 8, true);
    p.extended[KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR] = Extended(0x1, 0, 8);
    p.extended[KSPROPERTY_CAMERACONTROL_EXTENDED_PROFILE] = Extended(0x0, 0, 16);
    p.extended[KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE] = Extended(0x7, 1, 8);
    p.extended[KSPROPERTY_CAMERACONTROL_EXTENDED_OPTIMIZATIONHINT] = Extended(0x7, 1, 8, true);
    return p;
}

SimProfile SimProfile::ControlsIrCamera()
{
    SimProfile p = IrInterfaceOf(ControlsCamera());
    p.streams[0].formats = {{MFVideoFormat_L8, 640, 360, 30, 1}};
    // IR LED: [0] mode bits, [1] level.
    p.Unit(kExtendedUnit)->controls[14] = Xu(2, {0, 0}, {0, 0}, {0x03, 0x7F}, {1, 1}, {0, 0x40});
    return p;
}

} // namespace sim
