// Media-type helpers, name tables and media-type text for logs.
#pragma once

#include <string>

#include <mfapi.h>
#include <mfidl.h>
#include <windows.h>

// ---- media-type helpers ----

// How two media types differ; the output queue picks its tee by it.
enum MediaTypeDifference : uint32_t {
    MediaTypeDifference_FrameFormat = 0, // same major type and subtype, other frame format
    MediaTypeDifference_Subtype = 1,     // same major type, other (or unreadable) subtype
    MediaTypeDifference_Same = 2,        // same frame format
    MediaTypeDifference_MajorType = 3,   // other or unreadable major type, or a type missing
};

HRESULT CompareMediaTypes(IMFMediaType *pTypeA, IMFMediaType *pTypeB, MediaTypeDifference *pDifference);
HRESULT IsSameFrameFormat(IMFMediaType *pTypeA, IMFMediaType *pTypeB, bool *pbSame);
// Copies every item of the source that the destination lacks; present items stay.
HRESULT CopyMissingAttributes(IMFAttributes *pSource, IMFAttributes *pDestination);

// Helpers of the unit that nothing in the system calls.
HRESULT IsVideoProcessorNeededForJpeg(IMFMediaType *pInputType, IMFMediaType *pOutputType, bool *pbNeeded);
bool IsD3D11TextureSample(IMFSample *pSample);
bool IsStreamStoppedOrDisabled(DeviceStreamState state);
bool IsUncompressedVideoSubtype(REFGUID subtype);
HRESULT IsAsyncTransform(IMFTransform *pTransform, bool *pbAsync);
// MF_MT_DEFAULT_STRIDE of the type, derived from subtype and width (and stored) when missing.
HRESULT GetDefaultStride(IMFMediaType *pType, LONG *plStride);

// ---- name tables ----

const char *GetGuidName(REFGUID guid);
const wchar_t *GetGuidNameW(REFGUID guid);
std::string GuidToString(REFGUID guid);
std::wstring GetDmftClsidString();
const wchar_t *GetKsPropertyFlagName(ULONG flags);
const wchar_t *GetKsPropertyIdName(REFGUID set, ULONG id);
void LogMftMessageName(ULONG messageType);
std::string AttributeValueToString(MF_ATTRIBUTE_TYPE type, const PROPVARIANT &value);

// One line of text for a whole media type, made once and kept while the formatter lives.
class CMediaTypeFormatter
{
  public:
    explicit CMediaTypeFormatter(IMFMediaType *pMediaType) : m_pMediaType(pMediaType) {}
    ~CMediaTypeFormatter();
    CMediaTypeFormatter(const CMediaTypeFormatter &) = delete;
    CMediaTypeFormatter &operator=(const CMediaTypeFormatter &) = delete;

    const char *FormatAll();
    const char *FormatBrief();

  private:
    bool Allocate();
    bool Grow();
    void Append(REFGUID key, MF_ATTRIBUTE_TYPE type, const PROPVARIANT &value, std::string *valueText);

    IMFMediaType *m_pMediaType;
    char *m_pszText = nullptr;
    uint32_t m_cbCapacity = 0;
    bool m_bFormatted = false;
};
