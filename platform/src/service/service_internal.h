#pragma once

#include <cstddef>

#include <winsvc.h>

namespace platform
{
// Delivers a control request to the handler registered with this status handle: through the
// running dispatcher when there is one, else at once on the calling thread. False when the
// handle is unknown.
bool DeliverServiceControl(SERVICE_STATUS_HANDLE handle, DWORD control, DWORD eventType, const void *data, size_t size);
} // namespace platform
