// The controls a colour camera's controller registers at start-up when no customer set-up
// supplies its own list: one row per control, taken when the camera offers what it needs.
#pragma once

class RGBController;
class COutPin;
class CZdDMFT;

void RegisterDefaultControls(RGBController *controller, COutPin *pin, CZdDMFT *transform);
