// The interfaces of BrevoCore.dll, the platform's single-sign-on component, as the program calls
// them. The component is created without registration: its exported DllGetClassObject hands out
// the class factory for CLSID_BrevoCore, which creates the core object for IID_IBrevoCore.
//
// Values in bags are typed and named; a missing value answers BREVO_E_MISSING. Lists hold bags.
// Events reach the window given at registration as WM_COPYDATA: dwData is the event kind and the
// data is a bag saved with IBrevoBag::Save (load it with IBrevoBag::Load).
#pragma once

#include <windows.h>
#include <unknwn.h>

// {AAB94C00-32B8-4086-9D59-AC4A41C7B958}
static const CLSID CLSID_BrevoCore = {
    0xAAB94C00, 0x32B8, 0x4086, {0x9D, 0x59, 0xAC, 0x4A, 0x41, 0xC7, 0xB9, 0x58}};
// {76A1FC45-70B3-4E01-9F6F-BB538C9D0E07}
static const IID IID_IBrevoCore = {
    0x76A1FC45, 0x70B3, 0x4E01, {0x9F, 0x6F, 0xBB, 0x53, 0x8C, 0x9D, 0x0E, 0x07}};
// The component's inner interfaces; they are only ever handed out by the core object.
static const IID IID_IBrevoBuffer = {
    0x2aac8bcd, 0x6991, 0x4810, {0xb5, 0x50, 0x42, 0x85, 0xd7, 0x0f, 0xc1, 0x10}};
static const IID IID_IBrevoBag = {
    0x69185641, 0x0595, 0x4786, {0x8f, 0xca, 0x31, 0x2f, 0xb1, 0x58, 0x7e, 0xcd}};
static const IID IID_IBrevoList = {
    0x0867b2e8, 0xb6a8, 0x4ed5, {0x8f, 0x1a, 0xe0, 0xb0, 0x3a, 0x7b, 0xf2, 0xd3}};
static const IID IID_IBrevoLogin = {
    0xd7a6dad9, 0xb182, 0x46e1, {0xba, 0xab, 0xb2, 0x10, 0x39, 0xf7, 0xa7, 0x43}};
static const IID IID_IBrevoAccountManager = {
    0x3666aa0a, 0x7247, 0x48be, {0xba, 0xad, 0xd8, 0x82, 0x0f, 0xbf, 0xd9, 0x7c}};

// A named value that the bag does not hold.
#define BREVO_E_MISSING HRESULT_FROM_WIN32(ERROR_NOT_FOUND)

// Event kinds (WM_COPYDATA dwData).
enum BrevoEvent : ULONG_PTR {
  kBrevoTicketResult = 6528,
  kBrevoVerifyPicture = 6529,
  kBrevoAccountChanged = 6530,
  kBrevoTicketExpired = 6532,
  kBrevoServiceNotice = 6534,
};

// Credential types of a sign-in.
enum BrevoCredential : BYTE {
  kBrevoCredentialTicket = 0,    // tickets already held on this PC (no buffer)
  kBrevoCredentialDigest = 2,    // the password's 16-byte MD5
  kBrevoCredentialSaved = 5,     // a credential the component handed out earlier
};

// Kinds of service data in the account manager.
enum BrevoServiceData : DWORD {
  kBrevoServiceInfo = 2,
  kBrevoSavedAccounts = 3,
};

struct IBrevoBuffer : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Assign(const BYTE* data, ULONG size) = 0;
  virtual ULONG STDMETHODCALLTYPE Size() = 0;
  virtual const BYTE* STDMETHODCALLTYPE Data() = 0;
};

struct IBrevoList;

struct IBrevoBag : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetByte(LPCWSTR name, BYTE* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutByte(LPCWSTR name, BYTE value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBool(LPCWSTR name, BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutBool(LPCWSTR name, BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetU16(LPCWSTR name, WORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutU16(LPCWSTR name, WORD value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetU32(LPCWSTR name, DWORD* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutU32(LPCWSTR name, DWORD value) = 0;
  // The text comes as a BSTR the caller frees.
  virtual HRESULT STDMETHODCALLTYPE GetText(LPCWSTR name, BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutText(LPCWSTR name, LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBuffer(LPCWSTR name, IBrevoBuffer** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutBuffer(LPCWSTR name, IBrevoBuffer* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetList(LPCWSTR name, IBrevoList** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutList(LPCWSTR name, IBrevoList* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBag(LPCWSTR name, IBrevoBag** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutBag(LPCWSTR name, IBrevoBag* value) = 0;
  virtual BOOL STDMETHODCALLTYPE Has(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(IBrevoBuffer* out) = 0;
  // Replaces the bag's values with those saved in the buffer; E_INVALIDARG for bytes that are
  // not a saved bag.
  virtual HRESULT STDMETHODCALLTYPE Load(IBrevoBuffer* in) = 0;
};

struct IBrevoList : public IUnknown {
  virtual ULONG STDMETHODCALLTYPE Count() = 0;
  virtual HRESULT STDMETHODCALLTYPE Item(ULONG index, IBrevoBag** item) = 0;
  // The first text value of the item at index.
  virtual HRESULT STDMETHODCALLTYPE ItemText(ULONG index, BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAt(ULONG index) = 0;
  // An index at or past the end appends.
  virtual HRESULT STDMETHODCALLTYPE InsertAt(ULONG index, IBrevoBag* item) = 0;
};

struct IBrevoLogin : public IUnknown {
  // 0 when the request was taken; the outcome arrives as event kBrevoTicketResult (or
  // kBrevoVerifyPicture).
  virtual LONG STDMETHODCALLTYPE Login(DWORD app, LPCWSTR accessKey, DWORD serviceId,
                                       LPCWSTR account, BYTE credentialType,
                                       IBrevoBuffer* credential, IBrevoBag* options) = 0;
  virtual LONG STDMETHODCALLTYPE Cancel(DWORD app, LPCWSTR accessKey, DWORD serviceId,
                                        LPCWSTR account) = 0;
  virtual LONG STDMETHODCALLTYPE Logout(DWORD app, LPCWSTR accessKey, LPCWSTR accountNumber) = 0;
  virtual LONG STDMETHODCALLTYPE SubmitVerifyCode(DWORD app, LPCWSTR accessKey,
                                                  DWORD accountNumber, LPCWSTR code,
                                                  DWORD reserved1, DWORD reserved2) = 0;
};

struct IBrevoAccountManager : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ReadServiceInfo(DWORD kind, DWORD serviceId,
                                                    IBrevoBag** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE WriteServiceInfo(DWORD kind, DWORD serviceId,
                                                     IBrevoBag* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadSavedAccounts(DWORD kind, DWORD serviceId,
                                                      IBrevoList** list) = 0;
  virtual HRESULT STDMETHODCALLTYPE WriteSavedAccounts(DWORD kind, DWORD serviceId,
                                                       IBrevoList* list) = 0;
};

struct IBrevoCore : public IUnknown {
  virtual LONG STDMETHODCALLTYPE Initialize(DWORD reserved1, DWORD reserved2) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBag(IBrevoBag** bag) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBuffer(IBrevoBuffer** buffer) = 0;
  // The result bag holds "dwSSO_Init_hAppHandle" and "strSSO_Init_strAccessKey"; none when the
  // component refuses the program.
  virtual HRESULT STDMETHODCALLTYPE RegisterApp(DWORD processId, LPCWSTR programKind,
                                                HWND eventWindow, DWORD flags,
                                                IBrevoBag* versions, IBrevoBag** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterApp(DWORD app, LPCWSTR accessKey) = 0;
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLogin(DWORD app, LPCWSTR accessKey,
                                             IBrevoLogin** login) = 0;
  // Every account known on this PC, with its tickets.
  virtual HRESULT STDMETHODCALLTYPE GetAllAccounts(IBrevoList** accounts) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAccountManager(DWORD app, LPCWSTR accessKey,
                                                      IBrevoAccountManager** manager) = 0;
};
