// The customer set-up bound to a transform, its stream-0 output pin and its controller. The
// controller registers the property objects it is told of; until the colour controller keeps
// its own list, the registrations are kept here for it to read.
#pragma once

#include <vector>

#include "customize/customersetup.h"

class BaseController;
class CZdDMFT;
class COutPin;

struct SetupRegistration {
    SetupSet set;
    ULONG id;
    PropertyRange range;
    int listener;
    SetupCallbacks callbacks;
};

// Runs the set-up for the transform; with no pin or no transform only the trace lines.
// `registrations` receives the property objects to register (null: not kept).
void RunTransformCustomerSetup(COutPin *pin, CZdDMFT *transform, BaseController *controller,
                               std::vector<SetupRegistration> *registrations,
                               std::vector<std::pair<ULONG, SetupHandler>> *extended);
