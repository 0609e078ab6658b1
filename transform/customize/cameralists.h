// Camera lists by exact USB VID and PID, and the membership test the customer rules use.
#pragma once

#include <initializer_list>
#include <span>

#include <windows.h>

// One camera, or a run of PIDs of one VID (inclusive).
struct CameraRange {
    WORD vid;
    WORD first;
    WORD last;
    constexpr CameraRange(WORD v, WORD p) : vid(v), first(p), last(p) {}
    constexpr CameraRange(WORD v, WORD lo, WORD hi) : vid(v), first(lo), last(hi) {}
};
using CameraList = std::span<const CameraRange>;

constexpr bool InCameraList(CameraList list, WORD vid, WORD pid)
{
    for (const CameraRange &r : list)
        if (r.vid == vid && pid >= r.first && pid <= r.last) return true;
    return false;
}
inline bool IsCamera(WORD vid, WORD pid, WORD v, WORD p)
{
    return vid == v && pid == p;
}

// The lists of the start-up, privacy and set-up rules (names follow the rules that use them).
extern const CameraList kQjIqList;
extern const CameraList kQjHdrList;
extern const CameraList kT40List;
extern const CameraList kRgbTList;
extern const CameraList kRoiTList;
extern const CameraList kDtaTList;
extern const CameraList kEvTList;
extern const CameraList kD0List;
extern const CameraList kD1List;
extern const CameraList kDkList;
extern const CameraList kOvList;
extern const CameraList kFilterOffList;
extern const CameraList kPictureModulesList;
extern const CameraList kT4List;
extern const CameraList kStillOffList;
extern const CameraList kRoiMaxList;
extern const CameraList kRgb24List;
extern const CameraList kFaceAeOffList;
extern const CameraList kSkip3AList;
extern const CameraList kGpioFaceList;
extern const CameraList kTouchAeOffList;
extern const CameraList kNoMetadataList;
extern const CameraList kTnr40List;
extern const CameraList kAioBlurList;
extern const CameraList kShanghaiNameList;
extern const CameraList kLenovoPrivacyList;
