// Pindle.dll loaded by path, without registration: its exports, class factory, object,
// dispatch, safety answers, module counts, type library and resources.
#include <objsafe.h>
#include <ocidl.h>

#include <string>
#include <vector>

#include "comobject/tests/pindle_test_support.h"

namespace {

using pindle_test::ComTest;
using pindle_test::LoadedPindle;

// Releases what it holds when the scope ends.
template <class T>
class Held {
 public:
  // Spelled out because declaring the deleted copy constructor below suppresses the implicit
  // default one.
  Held() = default;
  ~Held() { Reset(); }
  // p_ stands for one COM reference; a copied holder would release that same reference a second
  // time.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // Gives the slot's address for use as an out parameter. The old reference is dropped first, so a
  // holder can be filled again without a leak, and the callee always finds null in the slot. What
  // it stores must already carry a reference, as COM out parameters do, because Reset() gives one
  // back.
  T** Out() {
    Reset();
    return &p_;
  }
  // The cast drops type checking, so the interface id passed along with it has to match T. A
  // Held<IUnknown> may take any interface, as each one begins with the methods of IUnknown.
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  // Setting p_ to null makes a second call do nothing. The fixture relies on that: TearDown resets
  // its holders and their destructors reset them again.
  void Reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// Gives each case a loaded DLL, its class factory and one fresh object. The factory comes straight
// from the module, so no registry entry is needed.
class PindleObject : public ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    // The steps build on each other, hence ASSERT: after a fatal failure here googletest skips the
    // test body but still runs TearDown, which copes with holders that were never filled.
    ASSERT_NE(nullptr, pindle_.module());
    ASSERT_EQ(S_OK, pindle_.GetClassObject(CLSID_MgrDlClick, IID_IClassFactory, factory_.OutVoid()));
    ASSERT_EQ(S_OK, factory_->CreateInstance(nullptr, IID_IMgrDlClick, object_.OutVoid()));
  }
  void TearDown() override {
    // Both references go before the base class tears down, so no interface pointer outlives what
    // the base SetUp prepared.
    object_.Reset();
    factory_.Reset();
    ComTest::TearDown();
  }

  // Declared ahead of the two holders on purpose: members are destroyed in reverse order, so
  // references into the DLL's code are gone before the module holder is.
  LoadedPindle pindle_;
  Held<IClassFactory> factory_;
  Held<IMgrDlClick> object_;
};

// On 32-bit Windows a __stdcall function is exported as, for example, _DllGetClassObject@12 (three
// arguments of four bytes) unless a plain name is given. COM and regsvr32 ask for the plain names,
// so a decorated export would not be found.
TEST(PindleExports, TheFourEntryPointsAreExportedUndecorated) {
  LoadedPindle pindle;
  ASSERT_NE(nullptr, pindle.module());
  for (const char* name :
       {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(nullptr, pindle.Export(name));
  }
}

// Checks both halves of a class object request. A wrong interface on the right class answers
// E_NOINTERFACE; a wrong class answers CLASS_E_CLASSNOTAVAILABLE even though the interface asked
// for is one the factory has. The library and interface ids are tried as classes to show that the
// DLL's other ids are not taken for its class id.
TEST_F(PindleObject, TheClassObjectIsGivenForItsOwnClassOnly) {
  struct Case {
    const char* what;
    const CLSID* clsid;
    const IID* iid;
    HRESULT hr;
  };
  const Case cases[] = {
      {"class factory of MgrDlClick", &CLSID_MgrDlClick, &IID_IClassFactory, S_OK},
      {"its IUnknown", &CLSID_MgrDlClick, &IID_IUnknown, S_OK},
      {"an interface factories lack", &CLSID_MgrDlClick, &IID_IDispatch, E_NOINTERFACE},
      {"the library id as a class", &LIBID_VERUZORUDADLib, &IID_IClassFactory,
       CLASS_E_CLASSNOTAVAILABLE},
      {"the interface id as a class", &IID_IMgrDlClick, &IID_IClassFactory,
       CLASS_E_CLASSNOTAVAILABLE},
      {"another class", &CLSID_StdFont, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A non-null marker that points nowhere. It is never dereferenced in the refused cases;
    // finding null afterwards proves that the call itself cleared the out parameter, as COM
    // requires on failure.
    IUnknown* out = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(c.hr, pindle_.GetClassObject(*c.clsid, *c.iid, reinterpret_cast<void**>(&out)));
    if (c.hr == S_OK) {
      ASSERT_NE(nullptr, out);
      out->Release();
    } else {
      EXPECT_EQ(nullptr, out);
    }
  }
}

// IID_IUnknown is the one interface COM lets an aggregating caller ask for, so the refusal can
// only be due to the outer object, not to the interface id.
TEST_F(PindleObject, AggregationIsRefused) {
  IUnknown* out = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(CLASS_E_NOAGGREGATION,
            factory_->CreateInstance(object_.get(), IID_IUnknown, reinterpret_cast<void**>(&out)));
  EXPECT_EQ(nullptr, out);
}

// COM identity rule: asking any interface of an object for IUnknown must give the same pointer
// each time, since callers compare those pointers to tell whether two interfaces belong to one
// object. The refused rows pin down what the object does not offer.
TEST_F(PindleObject, AnswersItsInterfacesWithOneIdentity) {
  struct Case {
    const char* what;
    const IID* iid;
    HRESULT hr;
  };
  const Case cases[] = {
      {"IUnknown", &IID_IUnknown, S_OK},
      {"IDispatch", &IID_IDispatch, S_OK},
      {"IMgrDlClick", &IID_IMgrDlClick, S_OK},
      {"IObjectSafety", &IID_IObjectSafety, S_OK},
      {"IOleObject", &IID_IOleObject, E_NOINTERFACE},
      {"IConnectionPointContainer", &IID_IConnectionPointContainer, E_NOINTERFACE},
      {"IPersistStreamInit", &IID_IPersistStreamInit, E_NOINTERFACE},
      {"IProvideClassInfo", &IID_IProvideClassInfo, E_NOINTERFACE},
      {"IClassFactory", &IID_IClassFactory, E_NOINTERFACE},
  };
  Held<IUnknown> identity;
  ASSERT_EQ(S_OK, object_->QueryInterface(IID_IUnknown, identity.OutVoid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lives for one pass of the loop, so each answered reference is released before the next row.
    Held<IUnknown> answered;
    EXPECT_EQ(c.hr, object_->QueryInterface(*c.iid, answered.OutVoid()));
    if (c.hr != S_OK) {
      EXPECT_EQ(nullptr, answered.get());
      continue;
    }
    ASSERT_NE(nullptr, answered.get());
    // Asks through the interface just obtained, not through object_, so each interface's own
    // QueryInterface is exercised.
    Held<IUnknown> back;
    ASSERT_EQ(S_OK, answered->QueryInterface(IID_IUnknown, back.OutVoid()));
    EXPECT_EQ(identity.get(), back.get());
  }
}

// The expected answer is 3 in every row: INTERFACESAFE_FOR_UNTRUSTED_CALLER is 1 and
// INTERFACESAFE_FOR_UNTRUSTED_DATA is 2. All rows share one object, so an option stored by one row
// would show in a later one.
TEST_F(PindleObject, SafetyOptionsAreThreeAndThreeForAnyInterfaceWhateverIsSet) {
  Held<IObjectSafety> safety;
  ASSERT_EQ(S_OK, object_->QueryInterface(IID_IObjectSafety, safety.OutVoid()));
  struct Case {
    const char* what;
    const IID* iid;
    DWORD mask;
    DWORD options;
  };
  // The second row selects both bits (mask 3) and asks for them to be off (options 0), yet 3 must
  // still be reported as enabled. The last row sets every mask bit and clears the low four option
  // bits, the two defined ones among them, with the same result.
  const Case cases[] = {
      {"IDispatch, both asked", &IID_IDispatch, 3, 3},
      {"IMgrDlClick, none asked", &IID_IMgrDlClick, 3, 0},
      {"an interface the object lacks", &IID_IPersistStreamInit, 3, 3},
      {"IID_NULL", &IID_NULL, 0, 0},
      {"bits nobody defines", &IID_IUnknown, 0xFFFFFFFFu, 0xFFFFFFF0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(S_OK, safety->SetInterfaceSafetyOptions(*c.iid, c.mask, c.options));
    DWORD supported = 0;
    DWORD enabled = 0;
    EXPECT_EQ(S_OK, safety->GetInterfaceSafetyOptions(*c.iid, &supported, &enabled));
    EXPECT_EQ(DWORD{INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA},
              supported);
    EXPECT_EQ(DWORD{INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA},
              enabled);
  }
  EXPECT_EQ(E_POINTER, safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, nullptr));
}

// Uses plain TEST because the PindleObject fixture holds a factory and an object throughout, which
// would keep DllCanUnloadNow from ever answering S_OK.
TEST(PindleModule, CanUnloadOnlyWhenNoObjectFactoryOrLockLives) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    // The inner block ends this holder's life before CoUninitialize runs.
    LoadedPindle pindle;
    ASSERT_NE(nullptr, pindle.module());
    // S_OK means the module may go and S_FALSE that it may not. Both are success codes, so these
    // checks compare the exact value; SUCCEEDED would accept either.
    EXPECT_EQ(S_OK, pindle.CanUnloadNow());
    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK, pindle.GetClassObject(CLSID_MgrDlClick, IID_IClassFactory,
                                          reinterpret_cast<void**>(&factory)));
    EXPECT_EQ(S_FALSE, pindle.CanUnloadNow()) << "a factory is held";

    IUnknown* object = nullptr;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)));
    // Object, lock and factory now all count. They are released one at a time below, so each
    // S_FALSE is explained by what is still held.
    ASSERT_EQ(S_OK, factory->LockServer(TRUE));
    factory->Release();
    EXPECT_EQ(S_FALSE, pindle.CanUnloadNow()) << "an object and a lock live";
    object->Release();
    EXPECT_EQ(S_FALSE, pindle.CanUnloadNow()) << "a lock lives";

    // The module is still locked and must go on handing out factories. The lock taken through the
    // first factory reference is undone through this new one, so the lock count has to belong to
    // the module and not to one holder of the factory.
    ASSERT_EQ(S_OK, pindle.GetClassObject(CLSID_MgrDlClick, IID_IClassFactory,
                                          reinterpret_cast<void**>(&factory)));
    ASSERT_EQ(S_OK, factory->LockServer(FALSE));
    // An IObjectSafety pointer is kept in an IUnknown variable, which works because only Release
    // is called on it. The module has to count the object whichever interface keeps it alive.
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IObjectSafety, reinterpret_cast<void**>(&object)));
    factory->Release();
    EXPECT_EQ(S_FALSE, pindle.CanUnloadNow()) << "an object lives, held by another interface";
    object->Release();
    EXPECT_EQ(S_OK, pindle.CanUnloadNow());
  }
  CoUninitialize();
}

// ---- Dispatch ----

struct Arguments {
  std::vector<VARIANT> values;  // in call order
  Arguments() = default;
  // values owns the strings inside its VARIANTs, and a copy would free them twice. This also rules
  // out moving, so objects of this type are built in place and filled afterwards.
  Arguments(const Arguments&) = delete;
  ~Arguments() {
    // Frees the string of a VT_BSTR value; for numbers and empty values there is nothing to free.
    for (VARIANT& v : values) VariantClear(&v);
  }
  Arguments& Text(const wchar_t* text) {
    VARIANT v = Of(VT_BSTR);
    // A null text becomes a VT_BSTR holding a null pointer, which COM treats as an empty string.
    // L"" gives an allocated string of length zero instead; the cases below use both.
    V_BSTR(&v) = text ? SysAllocString(text) : nullptr;
    return Add(v);
  }
  Arguments& Int(LONG n) {
    VARIANT v = Of(VT_I4);
    V_I4(&v) = n;
    return Add(v);
  }
  Arguments& Real(double d) {
    VARIANT v = Of(VT_R8);
    V_R8(&v) = d;
    return Add(v);
  }
  Arguments& Empty() { return Add(Of(VT_EMPTY)); }
  // Makes an initialized VARIANT with its type tag set. The V_ macros write only the data field,
  // so the caller must fill the one that matches the tag.
  static VARIANT Of(VARTYPE type) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = type;
    return v;
  }
  // Takes over what v owns; the caller must not clear it. Returning *this lets the calls be
  // chained in call order.
  Arguments& Add(const VARIANT& v) {
    values.push_back(v);
    return *this;
  }
  // Dispatch takes the arguments last first.
  DISPPARAMS Params(std::vector<VARIANT>& reversed) const {
    // Copies the VARIANT structs but not the strings they point to. The strings stay owned by
    // values, so reversed must not be cleared and must not be used after this object is gone.
    // Int(7).Real(2.5).Int(-1) arrives as -1, 2.5, 7.
    reversed.assign(values.rbegin(), values.rend());
    // The fields are the arguments, the ids of named arguments, and the two counts. params points
    // into the caller's reversed vector, which therefore has to stay alive and unchanged until
    // Invoke returns.
    DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr,
                         static_cast<UINT>(reversed.size()), 0};
    return params;
  }
};

// Scripts find the method by name, so the name must map to id 1 without regard to case, as
// Automation names do.
TEST_F(PindleObject, StartDownloadIsDispatchId1ByName) {
  struct Case {
    const char* what;
    const wchar_t* name;
    HRESULT hr;
    DISPID id;
  };
  const Case cases[] = {
      {"as declared", L"StartDownload", S_OK, 1},
      {"in another case", L"startdownload", S_OK, 1},
      {"an unknown name", L"Download", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
    // A marker that is none of the expected ids, so the unknown name row shows that DISPID_UNKNOWN
    // was really written.
    DISPID id = 12345;
    EXPECT_EQ(c.hr, object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(c.id, id);
  }
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"StartDownload")};
  // The name is a valid one here, so only the interface id, which has to be IID_NULL, can cause
  // the refusal.
  DISPID id = 0;
  EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
            object_->GetIDsOfNames(IID_IMgrDlClick, names, 1, LOCALE_USER_DEFAULT, &id));
}

// The method declares seven strings, but Invoke is expected to accept fewer, more, or other types.
// A check of count or type added to Invoke would break the rows with none, nine and three
// arguments.
TEST_F(PindleObject, StartDownloadSucceedsWhateverItIsGiven) {
  struct Case {
    const char* what;
    WORD flags;
    Arguments args;
  };
  // Each args starts empty and is filled by index below, because Arguments cannot be copied out of
  // a chain of calls into the table.
  Case cases[] = {
      {"seven texts", DISPATCH_METHOD, {}},
      {"no arguments", DISPATCH_METHOD, {}},
      {"nine texts", DISPATCH_METHOD, {}},
      {"numbers", DISPATCH_METHOD, {}},
      {"null texts and empty values", DISPATCH_METHOD, {}},
      {"as a script calls: method or property get", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}},
  };
  cases[0].args.Text(L"http://hall/").Text(L"u1").Text(L"u2").Text(L"u3").Text(L"u4").Text(L"u5").Text(L"u6");
  // Two more than the seven parameters the method declares.
  for (int i = 0; i < 9; ++i) cases[2].args.Text(L"x");
  cases[3].args.Int(7).Real(2.5).Int(-1);
  cases[4].args.Text(nullptr).Empty().Text(L"").Empty().Text(nullptr).Empty().Text(nullptr);
  // Script engines often combine both flags (1 | 2 = 3), as the call syntax alone does not tell a
  // method from a property, so Invoke has to test for the method bit and not for equality.
  cases[5].args.Text(L"http://hall/");
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<VARIANT> reversed;
    DISPPARAMS params = c.args.Params(reversed);
    VARIANT result;
    VariantInit(&result);
    V_VT(&result) = VT_I4;  // whatever was there is replaced
    EXCEPINFO exception = {};
    UINT badArgument = 99;
    EXPECT_EQ(S_OK, object_->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, c.flags, &params, &result,
                                    &exception, &badArgument));
    // The method has no return value beyond its HRESULT, so the caller's result must come back
    // empty and not keep the VT_I4 set above.
    EXPECT_EQ(VT_EMPTY, V_VT(&result));
    EXPECT_EQ(nullptr, exception.bstrDescription);
  }
}

// The reverse of the case above: a wrong member, interface id or parameter block is refused,
// whereas odd arguments to member 1 are not.
TEST_F(PindleObject, OtherDispatchCallsAreRefused) {
  Arguments args;
  args.Text(L"x");
  // Declared outside the loop because params, shared by the rows, points into it; args in turn has
  // to outlive both, as it owns the text.
  std::vector<VARIANT> reversed;
  DISPPARAMS params = args.Params(reversed);
  struct Case {
    const char* what;
    DISPID member;
    const IID* riid;
    WORD flags;
    DISPPARAMS* params;
    HRESULT hr;
  };
  // The order of checks matters in the last row: member 2 is unknown and the parameter block is
  // null, and E_INVALIDARG shows that the block is looked at first.
  const Case cases[] = {
      {"an unknown member", 2, &IID_NULL, DISPATCH_METHOD, &params, DISP_E_MEMBERNOTFOUND},
      {"the value member", DISPID_VALUE, &IID_NULL, DISPATCH_PROPERTYGET, &params,
       DISP_E_MEMBERNOTFOUND},
      {"an interface id that is not IID_NULL", 1, &IID_IMgrDlClick, DISPATCH_METHOD, &params,
       DISP_E_UNKNOWNINTERFACE},
      {"another member without a parameter block", 2, &IID_NULL, DISPATCH_METHOD, nullptr,
       E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(c.hr, object_->Invoke(c.member, *c.riid, LOCALE_USER_DEFAULT, c.flags, c.params,
                                    &result, nullptr, nullptr));
    VariantClear(&result);
  }
}

// Calls through the vtable, without Invoke. One string serves all seven parameters because in
// parameters stay the caller's property; it is freed once, afterwards.
TEST_F(PindleObject, TheDirectCallSucceeds) {
  EXPECT_EQ(S_OK, object_->StartDownload(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr));
  BSTR text = SysAllocString(L"http://hall/");
  EXPECT_EQ(S_OK, object_->StartDownload(text, text, text, text, text, text, text));
  SysFreeString(text);
}

TEST_F(PindleObject, DispatchGivesTheInterfaceTypeInfo) {
  UINT count = 0;
  EXPECT_EQ(S_OK, object_->GetTypeInfoCount(&count));
  // One type info means that index 0 is the only valid one, which is why index 1 below must answer
  // DISP_E_BADINDEX and clear the out pointer.
  EXPECT_EQ(1u, count);
  Held<ITypeInfo> info;
  ASSERT_EQ(S_OK, object_->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Out()));
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
  EXPECT_TRUE(IsEqualGUID(IID_IMgrDlClick, attr->guid));
  // The attributes belong to the type info and have to be handed back to it while it is still
  // held.
  info->ReleaseTypeAttr(attr);
  ITypeInfo* none = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(DISP_E_BADINDEX, object_->GetTypeInfo(1, LOCALE_USER_DEFAULT, &none));
  EXPECT_EQ(nullptr, none);
}

// ---- The type library and the resources ----

std::wstring Documentation(ITypeLib* lib, INT index, std::wstring* helpString) {
  BSTR name = nullptr;
  BSTR doc = nullptr;
  // The marker text makes the caller's comparison fail with something readable; helpString is left
  // as it was.
  if (FAILED(lib->GetDocumentation(index, &name, &doc, nullptr, nullptr))) return L"(failed)";
  // A missing name or help text comes back as a null BSTR, from which a std::wstring must not be
  // built.
  std::wstring result = name ? name : L"";
  if (helpString) *helpString = doc ? doc : L"";
  SysFreeString(name);
  SysFreeString(doc);
  return result;
}

TEST(PindleTypeLibrary, ReadsBackAsDeclared) {
  Held<ITypeLib> lib;
  // REGKIND_NONE loads the library straight from the DLL's resource and leaves the registry alone,
  // so this case needs no registration and no cleanup.
  ASSERT_EQ(S_OK, LoadTypeLibEx(pindle_test::PindlePath().c_str(), REGKIND_NONE, lib.Out()));

  TLIBATTR* libAttr = nullptr;
  ASSERT_EQ(S_OK, lib->GetLibAttr(&libAttr));
  // Compared with the constant the code is built with, then with the id spelled out. The second
  // check catches a change made in the declarations and the built library alike, which would break
  // callers already using the id.
  EXPECT_EQ(pindle_test::GuidText(LIBID_VERUZORUDADLib), pindle_test::GuidText(libAttr->guid));
  EXPECT_EQ(L"{AE22A410-FC8A-42A5-9C6C-156F4D11A8C0}", pindle_test::GuidText(libAttr->guid));
  EXPECT_EQ(1, libAttr->wMajorVerNum);
  EXPECT_EQ(0, libAttr->wMinorVerNum);
  EXPECT_EQ(SYS_WIN32, libAttr->syskind);
  lib->ReleaseTLibAttr(libAttr);

  std::wstring help;
  // Index -1 stands for the library itself, not for one of its entries.
  EXPECT_EQ(L"VERUZORUDADLib", Documentation(lib.get(), -1, &help));
  EXPECT_EQ(L"VERUZOrudad 1.0 Type Library", help);

  // The interface: dual, its dispatch side found by the interface id.
  Held<ITypeInfo> dispatch;
  ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(IID_IMgrDlClick, dispatch.Out()));
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(S_OK, dispatch->GetTypeAttr(&attr));
  EXPECT_EQ(L"{AA0ECA7C-5782-46E7-9A18-4596D55677C4}", pindle_test::GuidText(attr->guid));
  EXPECT_EQ(TKIND_DISPATCH, attr->typekind);
  EXPECT_NE(0, attr->wTypeFlags & TYPEFLAG_FDUAL);
  dispatch->ReleaseTypeAttr(attr);

  // Its one method, read from the interface's vtable side.
  HREFTYPE vtableRef = 0;
  // For a dual interface, -1 asks for the reference to its other half, here the vtable interface
  // behind the dispatch one.
  ASSERT_EQ(S_OK, dispatch->GetRefTypeOfImplType(-1, &vtableRef));
  Held<ITypeInfo> vtable;
  ASSERT_EQ(S_OK, dispatch->GetRefTypeInfo(vtableRef, vtable.Out()));
  ASSERT_EQ(S_OK, vtable->GetTypeAttr(&attr));
  EXPECT_EQ(TKIND_INTERFACE, attr->typekind);
  // Counts only the methods the interface adds itself, not those inherited from IDispatch and
  // IUnknown.
  EXPECT_EQ(1, attr->cFuncs);
  vtable->ReleaseTypeAttr(attr);

  FUNCDESC* func = nullptr;
  ASSERT_EQ(S_OK, vtable->GetFuncDesc(0, &func));
  // The same id 1 that the dispatch cases call; library and Invoke have to agree on it.
  EXPECT_EQ(1, func->memid);
  EXPECT_EQ(INVOKE_FUNC, func->invkind);
  EXPECT_EQ(VT_HRESULT, func->elemdescFunc.tdesc.vt);
  ASSERT_EQ(7, func->cParams);
  for (int i = 0; i < func->cParams; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(VT_BSTR, func->lprgelemdescParam[i].tdesc.vt);
    EXPECT_NE(0, func->lprgelemdescParam[i].paramdesc.wParamFlags & PARAMFLAG_FIN);
  }
  vtable->ReleaseFuncDesc(func);

  // One slot more than the eight names expected (the method and its seven parameters), so an
  // additional parameter would show in got.
  BSTR names[9] = {};
  UINT got = 0;
  ASSERT_EQ(S_OK, vtable->GetNames(1, names, 9, &got));
  const wchar_t* expectedNames[] = {L"StartDownload", L"strHallUrl", L"url1", L"url2",
                                    L"url3",          L"url4",       L"url5", L"url6"};
  // Has to be fatal: got bounds the loop below, which indexes the eight expected names.
  ASSERT_EQ(8u, got);
  for (UINT i = 0; i < got; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::wstring(expectedNames[i]), names[i]);
    SysFreeString(names[i]);
  }
  BSTR doc = nullptr;
  ASSERT_EQ(S_OK, vtable->GetDocumentation(1, nullptr, &doc, nullptr, nullptr));
  EXPECT_EQ(std::wstring(L"method StartDownload"), doc);
  SysFreeString(doc);

  // The dispatch side also names the method with id 1.
  LPOLESTR lookup[] = {const_cast<LPOLESTR>(L"StartDownload")};
  MEMBERID id = 0;
  EXPECT_EQ(S_OK, dispatch->GetIDsOfNames(lookup, 1, &id));
  EXPECT_EQ(1, id);

  // The class, with the interface as its default.
  Held<ITypeInfo> coclass;
  ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(CLSID_MgrDlClick, coclass.Out()));
  ASSERT_EQ(S_OK, coclass->GetTypeAttr(&attr));
  EXPECT_EQ(L"{4B9FD95D-2804-41B6-BEB0-9688483CDADD}", pindle_test::GuidText(attr->guid));
  EXPECT_EQ(TKIND_COCLASS, attr->typekind);
  EXPECT_EQ(1, attr->cImplTypes);
  EXPECT_NE(0, attr->wTypeFlags & TYPEFLAG_FCANCREATE);
  coclass->ReleaseTypeAttr(attr);
  INT implFlags = 0;
  // The default interface is the one clients get when they create the class without naming an
  // interface.
  ASSERT_EQ(S_OK, coclass->GetImplTypeFlags(0, &implFlags));
  EXPECT_NE(0, implFlags & IMPLTYPEFLAG_FDEFAULT);
  HREFTYPE implRef = 0;
  // Follows the class's single implemented interface back to its type info, to show that it is
  // IMgrDlClick and not merely some interface.
  ASSERT_EQ(S_OK, coclass->GetRefTypeOfImplType(0, &implRef));
  Held<ITypeInfo> impl;
  ASSERT_EQ(S_OK, coclass->GetRefTypeInfo(implRef, impl.Out()));
  ASSERT_EQ(S_OK, impl->GetTypeAttr(&attr));
  EXPECT_TRUE(IsEqualGUID(IID_IMgrDlClick, attr->guid));
  impl->ReleaseTypeAttr(attr);

  // Names and help strings of the library's two entries.
  struct Entry {
    const GUID* guid;
    const wchar_t* name;
    const wchar_t* help;
  };
  const Entry entries[] = {
      {&IID_IMgrDlClick, L"IMgrDlClick", L"IMgrDlClick Interface"},
      {&CLSID_MgrDlClick, L"MgrDlClick", L"MgrDlClick Class"},
  };
  // The dual interface counts as one entry although it has two halves; the class is the other.
  EXPECT_EQ(2u, lib->GetTypeInfoCount());
  for (const Entry& entry : entries) {
    // Narrows character by character for the trace message, which is enough as both names are
    // plain ASCII.
    SCOPED_TRACE(std::string(entry.name, entry.name + wcslen(entry.name)));
    Held<ITypeInfo> info;
    ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(*entry.guid, info.Out()));
    BSTR name = nullptr;
    BSTR help = nullptr;
    // MEMBERID_NIL asks for the name and help text of the type itself instead of one of its
    // members.
    ASSERT_EQ(S_OK, info->GetDocumentation(MEMBERID_NIL, &name, &help, nullptr, nullptr));
    EXPECT_EQ(std::wstring(entry.name), name);
    EXPECT_EQ(std::wstring(entry.help), help);
    SysFreeString(name);
    SysFreeString(help);
  }
}

TEST(PindleResources, ProjectNameAndRegistrationScriptAreEmbedded) {
  LoadedPindle pindle;
  ASSERT_NE(nullptr, pindle.module());
  wchar_t text[64] = {};
  // LoadStringW answers the length without the terminating zero, 6 for "Pindle". The numbers 100,
  // 101 and 1 used in this case are the ids defined in resource.h.
  EXPECT_EQ(6, LoadStringW(pindle.module(), 100, text, ARRAYSIZE(text)));
  EXPECT_EQ(std::wstring(L"Pindle"), text);

  HRSRC script = FindResourceW(pindle.module(), MAKEINTRESOURCEW(101), L"REGISTRY");
  ASSERT_NE(nullptr, script);
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(pindle.module(), script)));
  // A resource carries no terminating zero, so its size has to come from SizeofResource.
  std::string body(bytes, SizeofResource(pindle.module(), script));
  // The placeholder must still be there in the built DLL: the path is known only at registration,
  // and the quotes around it are what the doubling in ExpandScript relies on.
  EXPECT_NE(std::string::npos, body.find("'%MODULE%'"));
  EXPECT_NE(std::string::npos, body.find("CurVer = s 'Pindle.DlClick.1'"));
  EXPECT_NE(nullptr, FindResourceW(pindle.module(), MAKEINTRESOURCEW(1), L"TYPELIB"));
}

}  // namespace
