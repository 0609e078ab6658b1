// KS events: registration, signalling, disabling and the handle's lifetime.
#include "controls_fixture.h"

namespace
{

// Owns the application's handle and closes it on destruction, unless the test has already closed
// it and cleared the field.
struct Registration {
    KSEVENT event{};
    KSEVENTDATA data{};
    HANDLE handle = nullptr;
    ~Registration()
    {
        if (handle) CloseHandle(handle);
    }
};

bool Signalled(HANDLE h)
{
    // The events are auto-reset, so a successful zero-timeout wait also resets the event: each
    // check uses up one signal.
    return WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}

class EventsTest : public ControlsTest
{
  protected:
    HRESULT Register(Registration *r, ULONG id, ULONG flags)
    {
        r->handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        r->event = {KSEVENTSETID_ExtendedCameraControl, id, flags};
        r->data.NotificationType = 1;
        r->data.EventHandle.Event = r->handle;
        ULONG returned = 0;
        return m_dmft->KsEvent(&r->event, sizeof(r->event), &r->data, sizeof(r->data), &returned);
    }
    // Extended control 13 with header flags 2 and the value 50 at offset 48; an accepted SET fires
    // the controller's registrations for id 13.
    HRESULT SetFocus() { return Extended(13, KSPROPERTY_TYPE_SET, 64, 2, 50, 48).hr; }
};

TEST_F(EventsTest, OneShotFiresOnceAndIsRemoved)
{
    ASSERT_EQ(Start(), S_OK);
    Registration r;
    ASSERT_EQ(Register(&r, 13, KSEVENT_TYPE_ONESHOT), S_OK);
    EXPECT_EQ(m_camera->RegisteredEvents(), 0u) << "the driver never sees the registration";
    EXPECT_EQ(Rgb()->EventCount(), 1u);
    EXPECT_EQ(SetFocus(), S_OK);
    EXPECT_TRUE(Signalled(r.handle));
    EXPECT_EQ(Rgb()->EventCount(), 0u);
    // The one-shot was removed when it fired, so firing id 13 again finds nothing.
    EXPECT_EQ(RGBController::HandleEvent(KSEVENTSETID_ExtendedCameraControl, 13, Rgb()),
              HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

TEST_F(EventsTest, RegularStaysUntilDisabled)
{
    ASSERT_EQ(Start(), S_OK);
    Registration r;
    ASSERT_EQ(Register(&r, 13, KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_ONESHOT), S_OK);
    // Because Signalled resets the event, the second pass proves that the second SET signalled
    // again.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(SetFocus(), S_OK);
        EXPECT_TRUE(Signalled(r.handle));
    }
    ULONG returned = 0;
    // A null KSEVENT with the registration's data disables the registration made with that data.
    EXPECT_EQ(m_dmft->KsEvent(nullptr, 0, &r.data, sizeof(r.data), &returned), S_OK);
    EXPECT_EQ(Rgb()->EventCount(), 0u);
    EXPECT_EQ(SetFocus(), S_OK);
    EXPECT_FALSE(Signalled(r.handle));
}

TEST_F(EventsTest, RegistrationsTheControllerDoesNotOwnGoToTheDriver)
{
    ASSERT_EQ(Start(), S_OK);
    Registration r;
    // The controller keeps no registration for warm start and passes it on to the driver.
    EXPECT_EQ(Register(&r, KSPROPERTY_CAMERACONTROL_EXTENDED_WARMSTART, KSEVENT_TYPE_ENABLE), S_OK);
    EXPECT_EQ(m_camera->RegisteredEvents(), 1u);
    EXPECT_EQ(Rgb()->EventCount(), 0u);
    // The driver's asynchronous control signals it.
    EXPECT_EQ(Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_WARMSTART, KSPROPERTY_TYPE_SET, 40, 1).hr, S_OK);
    EXPECT_TRUE(Signalled(r.handle));
}

TEST_F(EventsTest, MalformedRegistrationsRegisterNothing)
{
    ASSERT_EQ(Start(), S_OK);
    KSEVENT e{KSEVENTSETID_ExtendedCameraControl, 13, KSEVENT_TYPE_ONESHOT};
    KSEVENTDATA data{};
    ULONG returned = 0;
    EXPECT_EQ(m_dmft->KsEvent(&e, 16, &data, sizeof(data), &returned), HRESULT_FROM_WIN32(ERROR_MORE_DATA));
    EXPECT_EQ(returned, 24u);
    // `data` is zeroed, so its event handle is null.
    EXPECT_EQ(m_dmft->KsEvent(&e, sizeof(e), &data, sizeof(data), &returned), E_INVALIDARG) << "null handle";
    EXPECT_EQ(m_dmft->KsEvent(&e, sizeof(e), &data, 8, &returned), E_INVALIDARG) << "event data too short";
    EXPECT_EQ(Rgb()->EventCount(), 0u);
    // A null controller is answered with MF_E_SHUTDOWN before any lookup.
    EXPECT_EQ(RGBController::HandleEvent(KSEVENTSETID_ExtendedCameraControl, 13, nullptr), MF_E_SHUTDOWN);
}

TEST_F(EventsTest, TheDuplicateOutlivesTheCallersHandle)
{
    ASSERT_EQ(Start(), S_OK);
    Registration r;
    ASSERT_EQ(Register(&r, 13, KSEVENT_TYPE_ENABLE), S_OK);
    // The application lets its handle go; the controller's own duplicate is still valid to signal.
    CloseHandle(r.handle);
    r.handle = nullptr;
    EXPECT_EQ(SetFocus(), S_OK);
    // The registration outlives the closed handle, and the SET still succeeds.
    EXPECT_EQ(Rgb()->EventCount(), 1u);
}

TEST(DmftEventHandler, EnableFireDisableClear)
{
    CDMFTEventHandler book;
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    KSEVENTDATA data{};
    data.EventHandle.Event = h;
    KSEVENT regular{KSEVENTSETID_ExtendedCameraControl, 5, KSEVENT_TYPE_ENABLE};
    KSEVENT oneShot{KSEVENTSETID_ExtendedCameraControl, 6, KSEVENT_TYPE_ONESHOT};
    // data2 carries the same handle, yet its one-shot registration on id 6 is accepted. Only the
    // exact repeat of each registration is refused.
    KSEVENTDATA data2 = data;
    ULONG returned = 0;
    EXPECT_EQ(book.KSEvent(&regular, sizeof(regular), &data, sizeof(data), &returned), S_OK);
    EXPECT_EQ(book.KSEvent(&regular, sizeof(regular), &data, sizeof(data), &returned),
              HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_EQ(book.KSEvent(&oneShot, sizeof(oneShot), &data2, sizeof(data2), &returned), S_OK);
    EXPECT_EQ(book.KSEvent(&oneShot, sizeof(oneShot), &data2, sizeof(data2), &returned),
              HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_EQ(book.FireRegularEvents(5), S_OK);
    EXPECT_TRUE(Signalled(h));
    EXPECT_EQ(book.FireOneShotEvents(6), S_OK);
    // Firing removed the one-shot, so the second fire finds none.
    EXPECT_EQ(book.FireOneShotEvents(6), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(book.KSEvent(nullptr, 0, &data, sizeof(data), &returned), S_OK);
    EXPECT_EQ(book.FireRegularEvents(5), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(book.KSEvent(&regular, sizeof(regular), &data, sizeof(data), &returned), S_OK);
    // A regular registration was added again just before this, so ClearEvents has something to
    // remove.
    EXPECT_EQ(book.ClearEvents(), S_OK);
    EXPECT_EQ(book.Count(), 0u);
    CloseHandle(h);
}

} // namespace
