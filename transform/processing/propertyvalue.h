// What a video processor sees of the camera control it follows: the processors sit below the
// controls, so they listen through this view instead of the property classes themselves.
#pragma once

#include <windows.h>

struct PropertyRange {
    LONGLONG minimum = 0;
    LONGLONG maximum = 0;
    LONGLONG defaultValue = 0;
    LONGLONG step = 0;
};

class IPropertyValue
{
  public:
    virtual const GUID &Set() const = 0;
    virtual ULONG Id() const = 0;
    virtual LONGLONG CurrentValue() const = 0;
    virtual HRESULT GetRange(PropertyRange *range, LONGLONG *value) const = 0;

  protected:
    ~IPropertyValue() = default;
};

struct INotifyPropertyChange {
    virtual ~INotifyPropertyChange() = default;
    virtual void OnPropertyChange(IPropertyValue *property) = 0;
};
