// The Direct3D 9 device manager: the transform only asks whether it was handed one.
#pragma once

#include "unknwn.h"

DEFINE_GUID(IID_IDirect3DDeviceManager9, 0xa0cade0f, 0x06d5, 0x4cf4, 0xa1, 0xc7, 0xf3, 0xcd, 0xd7, 0x25, 0xaa, 0x75);

struct IDirect3DDeviceManager9 : public IUnknown {
};
CAMLUMEN_UUIDOF(IDirect3DDeviceManager9, IID_IDirect3DDeviceManager9);
