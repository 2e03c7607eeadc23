/*
 * Turns a registration script into registry changes. ExpandScript first replaces the %NAME% marks,
 * then RunScript has the tokenizer and the recursive parser build a tree of keys for each root,
 * and only a fully parsed tree reaches the registry. Registering walks the tree from parent to
 * child, stops at the first failure and undoes the script; unregistering clears children before
 * their parent and carries on past failures. Syntax errors travel as an exception inside the
 * parser, registry errors as return codes.
 */
#include "comobject/registrar.h"

#include <cwctype>

namespace pindle {

namespace {

// ---- The script as a tree ----

enum class KeyFlag { None, ForceRemove, NoRemove };

struct NamedValue {
  std::wstring name;
  std::wstring data;
};

// A key of the script with all below it. hasDefault tells an empty default text, which is written,
// from no default, which leaves the registry value alone.
struct ScriptKey {
  std::wstring name;
  KeyFlag flag = KeyFlag::None;
  bool hasDefault = false;
  std::wstring defaultValue;
  std::vector<NamedValue> values;
  std::vector<ScriptKey> subkeys;
};

struct ScriptRootKeys {
  HKEY root;
  std::vector<ScriptKey> keys;
};

// Thrown anywhere in the parser and turned into kScriptSyntaxError by RunScript.
struct SyntaxError {};

// ---- Tokens ----

struct Token {
  std::wstring text;
  bool quoted = false;
};

// Splits the script at white space, except inside single quotes. Symbols get no special treatment,
// so "Key {" is two tokens but "Key{" is one. The text is held by reference and must outlive the
// tokenizer.
class Tokenizer {
 public:
  explicit Tokenizer(const std::wstring& text) : text_(text) {}

  bool AtEnd() {
    SkipBlanks();
    return pos_ >= text_.size();
  }

  Token Next() {
    SkipBlanks();
    if (pos_ >= text_.size()) throw SyntaxError{};
    Token token;
    if (text_[pos_] == L'\'') {
      token.quoted = true;
      ++pos_;
      for (;;) {
        if (pos_ >= text_.size()) throw SyntaxError{};  // unterminated text
        wchar_t c = text_[pos_++];
        if (c == L'\'') {
          // Two quotes in a row stand for one quote inside the text: 'it''s' yields it's. A single
          // one ends the token.
          if (pos_ < text_.size() && text_[pos_] == L'\'') {
            token.text += L'\'';
            ++pos_;
            continue;
          }
          break;
        }
        token.text += c;
      }
      return token;
    }
    while (pos_ < text_.size() && !std::iswspace(text_[pos_])) token.text += text_[pos_++];
    return token;
  }

  // The next token without taking it; an empty bare token at the end.
  Token Peek() {
    size_t saved = pos_;
    Token token = AtEnd() ? Token{} : Next();
    pos_ = saved;
    return token;
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && std::iswspace(text_[pos_])) ++pos_;
  }

  const std::wstring& text_;
  size_t pos_ = 0;
};

// Quoted tokens never match, so a key or value may be named 'val' or '}' if it is written in
// quotes. Case is ignored.
bool IsWord(const Token& token, const wchar_t* word) {
  return !token.quoted && lstrcmpiW(token.text.c_str(), word) == 0;
}

void Expect(Tokenizer& tokens, const wchar_t* word) {
  if (!IsWord(tokens.Next(), word)) throw SyntaxError{};
}

// "= s 'text'": the only value type this script format carries here.
std::wstring ParseStringAssignment(Tokenizer& tokens) {
  Expect(tokens, L"=");
  Expect(tokens, L"s");
  return tokens.Next().text;
}

// A name may not be one of the symbols, so that a missing name is caught.
std::wstring ParseName(Tokenizer& tokens) {
  Token token = tokens.Next();
  if (token.text.empty() ||
      (!token.quoted && (token.text == L"{" || token.text == L"}" || token.text == L"="))) {
    throw SyntaxError{};
  }
  return token.text;
}

void ParseKeyBody(Tokenizer& tokens, ScriptKey& key);

// Reads an optional flag word, the name, an optional default and an optional body, in that order.
// "NoRemove CLSID { }" gives the name CLSID, the flag NoRemove and no subkeys.
ScriptKey ParseKey(Tokenizer& tokens) {
  ScriptKey key;
  Token first = tokens.Peek();
  if (IsWord(first, L"ForceRemove")) {
    key.flag = KeyFlag::ForceRemove;
    tokens.Next();
  } else if (IsWord(first, L"NoRemove")) {
    key.flag = KeyFlag::NoRemove;
    tokens.Next();
  }
  key.name = ParseName(tokens);
  if (IsWord(tokens.Peek(), L"=")) {
    key.hasDefault = true;
    key.defaultValue = ParseStringAssignment(tokens);
  }
  if (IsWord(tokens.Peek(), L"{")) {
    tokens.Next();
    ParseKeyBody(tokens, key);
  }
  return key;
}

// Everything up to and including the closing brace.
void ParseKeyBody(Tokenizer& tokens, ScriptKey& key) {
  for (;;) {
    // The end of the script before the closing brace is an error, so an unclosed key rejects the
    // whole script.
    if (tokens.AtEnd()) throw SyntaxError{};
    Token next = tokens.Peek();
    if (IsWord(next, L"}")) {
      tokens.Next();
      return;
    }
    if (IsWord(next, L"val")) {
      tokens.Next();
      NamedValue value;
      value.name = ParseName(tokens);
      value.data = ParseStringAssignment(tokens);
      key.values.push_back(std::move(value));
      continue;
    }
    // Anything other than a brace or val starts a subkey, which ParseKey reads together with its
    // own body.
    key.subkeys.push_back(ParseKey(tokens));
  }
}

std::vector<ScriptRootKeys> ParseScript(const std::wstring& script, const ScriptRoots& roots) {
  std::vector<ScriptRootKeys> parsed;
  Tokenizer tokens(script);
  while (!tokens.AtEnd()) {
    Token name = tokens.Next();
    const ScriptRoot* root = nullptr;
    for (const ScriptRoot& candidate : roots) {
      if (!name.quoted && lstrcmpiW(candidate.name.c_str(), name.text.c_str()) == 0) {
        root = &candidate;
        break;
      }
    }
    // A quoted or unknown root name is rejected, so a script can reach only the roots the caller
    // listed.
    if (root == nullptr) throw SyntaxError{};
    Expect(tokens, L"{");
    // A nameless key that borrows the body parser; its subkeys become the root's keys.
    ScriptKey holder;
    ParseKeyBody(tokens, holder);
    if (!holder.values.empty()) throw SyntaxError{};  // a root takes keys only
    parsed.push_back(ScriptRootKeys{root->key, std::move(holder.subkeys)});
  }
  return parsed;
}

// ---- Applying it ----

HRESULT FromWin32(LONG error) { return HRESULT_FROM_WIN32(static_cast<DWORD>(error)); }

bool Missing(LONG error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Deletes a key with everything below it (RegDeleteTree is not on XP). A missing key is no error.
LONG DeleteKeyTree(HKEY parent, const std::wstring& name) {
  HKEY key = nullptr;
  LONG error = RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ | KEY_WRITE, &key);
  if (Missing(error)) return ERROR_SUCCESS;
  if (error != ERROR_SUCCESS) return error;
  for (;;) {
    // Key names have at most 255 characters, plus the terminator.
    wchar_t child[256];
    DWORD length = ARRAYSIZE(child);
    // The index stays 0 because each pass deletes the child it found, which moves the next one to
    // the front. A failed deletion must therefore leave the loop, or the same child would come
    // back forever.
    error = RegEnumKeyExW(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr);
    if (error == ERROR_NO_MORE_ITEMS) break;
    if (error == ERROR_SUCCESS) error = DeleteKeyTree(key, child);
    if (error != ERROR_SUCCESS) {
      RegCloseKey(key);
      return error;
    }
  }
  RegCloseKey(key);
  // RegDeleteKeyW refuses a key that still has subkeys, hence the loop before it.
  return RegDeleteKeyW(parent, name.c_str());
}

LONG SetString(HKEY key, const wchar_t* name, const std::wstring& data) {
  // The size is in bytes and includes the terminator: "abc" is stored as (3 + 1) * 2 = 8 bytes.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

// Writes one key in the order default, values, subkeys, stopping at the first error. With
// ForceRemove the old key and its whole content are deleted first; otherwise an existing key is
// opened and its other values remain.
HRESULT RegisterKey(HKEY parent, const ScriptKey& entry) {
  if (entry.flag == KeyFlag::ForceRemove) {
    LONG error = DeleteKeyTree(parent, entry.name);
    if (error != ERROR_SUCCESS) return FromWin32(error);
  }
  HKEY key = nullptr;
  LONG error = RegCreateKeyExW(parent, entry.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
  if (error != ERROR_SUCCESS) return FromWin32(error);
  if (entry.hasDefault) error = SetString(key, nullptr, entry.defaultValue);
  for (size_t i = 0; error == ERROR_SUCCESS && i < entry.values.size(); ++i) {
    error = SetString(key, entry.values[i].name.c_str(), entry.values[i].data);
  }
  // ERROR_SUCCESS becomes S_OK, so an error from the values also keeps the subkey loop from
  // starting.
  HRESULT hr = FromWin32(error);
  for (size_t i = 0; SUCCEEDED(hr) && i < entry.subkeys.size(); ++i) {
    hr = RegisterKey(key, entry.subkeys[i]);
  }
  RegCloseKey(key);
  return hr;
}

bool HasSubkeys(HKEY key) {
  DWORD subkeys = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return true;  // when in doubt, keep the key
  }
  return subkeys != 0;
}

// Goes on past failures and answers the first one.
HRESULT UnregisterKey(HKEY parent, const ScriptKey& entry) {
  // The whole subtree goes, including entries the script does not mention.
  if (entry.flag == KeyFlag::ForceRemove) return FromWin32(DeleteKeyTree(parent, entry.name));
  HKEY key = nullptr;
  LONG error = RegOpenKeyExW(parent, entry.name.c_str(), 0, KEY_READ | KEY_WRITE, &key);
  if (Missing(error)) return S_OK;
  if (error != ERROR_SUCCESS) return FromWin32(error);
  HRESULT first = S_OK;
  for (const NamedValue& value : entry.values) {
    error = RegDeleteValueW(key, value.name.c_str());
    if (error != ERROR_SUCCESS && !Missing(error) && SUCCEEDED(first)) first = FromWin32(error);
  }
  // Subkeys go before the check below, so that a key whose only children came from this script
  // counts as empty.
  for (const ScriptKey& subkey : entry.subkeys) {
    HRESULT hr = UnregisterKey(key, subkey);
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  // Keys that still hold subkeys from elsewhere stay, as do those marked NoRemove, though their
  // listed values and subkeys have been removed by now.
  bool keep = entry.flag == KeyFlag::NoRemove || HasSubkeys(key);
  RegCloseKey(key);
  if (!keep) {
    error = RegDeleteKeyW(parent, entry.name.c_str());
    if (error != ERROR_SUCCESS && !Missing(error) && SUCCEEDED(first)) first = FromWin32(error);
  }
  return first;
}

HRESULT Unregister(const std::vector<ScriptRootKeys>& parsed) {
  HRESULT first = S_OK;
  for (const ScriptRootKeys& root : parsed) {
    for (const ScriptKey& key : root.keys) {
      HRESULT hr = UnregisterKey(root.root, key);
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
  }
  return first;
}

// On failure the undo covers the whole script; keys not reached yet are simply missing, which
// UnregisterKey does not count as an error. The caller gets the error that stopped the
// registration.
HRESULT Register(const std::vector<ScriptRootKeys>& parsed) {
  for (const ScriptRootKeys& root : parsed) {
    for (const ScriptKey& key : root.keys) {
      HRESULT hr = RegisterKey(root.root, key);
      if (FAILED(hr)) {
        Unregister(parsed);  // leave no half registration behind
        return hr;
      }
    }
  }
  return S_OK;
}

}  // namespace

// Replaces each %NAME% by its value, ignoring case, and %% by a single percent sign. An unknown
// name or a percent sign without a partner is a syntax error, and out is then left unchanged.
HRESULT ExpandScript(const std::wstring& script, const ScriptReplacements& replacements,
                     std::wstring& out) {
  std::wstring result;
  result.reserve(script.size());
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] != L'%') {
      result += script[i];
      continue;
    }
    size_t end = script.find(L'%', i + 1);
    if (end == std::wstring::npos) return kScriptSyntaxError;
    std::wstring name = script.substr(i + 1, end - i - 1);
    i = end;
    if (name.empty()) {
      result += L'%';
      continue;
    }
    const std::wstring* value = nullptr;
    for (const auto& replacement : replacements) {
      if (lstrcmpiW(replacement.first.c_str(), name.c_str()) == 0) {
        value = &replacement.second;
        break;
      }
    }
    if (value == nullptr) return kScriptSyntaxError;
    for (wchar_t c : *value) {
      // Quotes are doubled because values are meant to stand inside quoted text: the folder Bob's
      // becomes Bob''s here, and the tokenizer turns it back into Bob's.
      if (c == L'\'') result += L'\'';
      result += c;
    }
  }
  out.swap(result);
  return S_OK;
}

ScriptRoots StandardScriptRoots() {
  return {
      {L"HKCR", HKEY_CLASSES_ROOT},        {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
      {L"HKCU", HKEY_CURRENT_USER},        {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {L"HKLM", HKEY_LOCAL_MACHINE},       {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
      {L"HKU", HKEY_USERS},                {L"HKEY_USERS", HKEY_USERS},
  };
}

HRESULT RunScript(const std::wstring& script, ScriptAction action, const ScriptRoots& roots) {
  std::vector<ScriptRootKeys> parsed;
  try {
    // The whole script is parsed before anything is applied, so a syntax error near its end leaves
    // the registry untouched.
    parsed = ParseScript(script, roots);
  } catch (const SyntaxError&) {
    return kScriptSyntaxError;
  }
  return action == ScriptAction::Register ? Register(parsed) : Unregister(parsed);
}

}  // namespace pindle
