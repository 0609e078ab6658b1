// The transform as the video processors see it.
#include "core/ZdDMFT.h"

HKEY CZdDMFT::SavedValuesKey()
{
    return m_hSavePropertyKey;
}

bool CZdDMFT::IsIRCamera()
{
    return m_bIsIRCamera != 0;
}

uint32_t CZdDMFT::PrivacyType()
{
    return m_privacyType;
}

CDeviceJpegRestart &CZdDMFT::DeviceJpegRestart()
{
    return m_devJpegRestart;
}

bool CZdDMFT::FacesValid()
{
    // Reads the flag under g_RoiStateLock, the same lock CurrentFaces holds while copying the face
    // list, so both see one consistent face state.
    CAutoLock roi(g_RoiStateLock);
    return m_faceState.m_algSharedData.bRoiValid != 0;
}

std::vector<RECT> CZdDMFT::CurrentFaces(bool onlyWhileValid)
{
    std::vector<RECT> faces;
    CAutoLock roi(g_RoiStateLock);
    // With onlyWhileValid false the list is copied even while bRoiValid is 0; the copy is taken
    // under the lock, so the caller keeps a snapshot after the lock is released.
    if (onlyWhileValid && !m_faceState.m_algSharedData.bRoiValid) return faces;
    for (const RoiRect &f : m_faceState.vFaceRoi)
        faces.push_back({f.left, f.top, f.right, f.bottom});
    return faces;
}

bool CZdDMFT::AutoExposureMode()
{
    return m_bExposureModeAuto != 0;
}

bool CZdDMFT::AutoAE()
{
    return m_bAutoAE != 0;
}

bool CZdDMFT::EPrivacyOn()
{
    // Only the exact value 1 counts as on here, whereas PrivacyShutterOn treats any nonzero value
    // as on.
    return m_bEPrivacyOn.load() == 1;
}

bool CZdDMFT::PrivacyShutterOn()
{
    return m_bPrivacyShutterOn.load() != 0;
}

// Both shutter flags are set from the one bool and no lock is taken.
void CZdDMFT::SetShutterClosed(bool closed)
{
    m_bSwShutterClosed = closed ? 1 : 0;
    m_bShutterOn = closed ? 1 : 0;
}
