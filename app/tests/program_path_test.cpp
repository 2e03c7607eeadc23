/*
 * Checks that MakeProgramPath joins the executable's directory and a name with one backslash,
 * whether or not the name brings its own; an empty or null name leaves the directory and a
 * backslash.
 */
#include "app/program_path.h"

#include <gtest/gtest.h>

#include "foundation/general.h"

namespace {

TEST(MakeProgramPath, JoinsWithExactlyOneBackslash) {
  const std::wstring dir = GetExeDirW();
  struct Case {
    const wchar_t* name;
    std::wstring want;
  };
  const Case cases[] = {
      {L"\\image\\a.png", dir + L"\\image\\a.png"},
      {L"image\\a.png", dir + L"\\image\\a.png"},
      {L"", dir + L"\\"},
      {nullptr, dir + L"\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.name != nullptr ? c.name : L"(null)"));
    EXPECT_EQ(app::MakeProgramPath(c.name), c.want);
  }
}

}  // namespace
