#include "app/bridge/page.h"

#include <gtest/gtest.h>

namespace cairn::bridge {
namespace {

TEST(InjectPageScript, PutsTheScriptFirstInHead) {
  const std::string tag = "<script src=\"/__cairnstone.js\"></script>";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain head", "<html><head><title>t</title></head></html>",
       "<html><head>" + tag + "<title>t</title></head></html>"},
      {"head with attributes and upper case", "<HEAD lang=en><script type=module></script>",
       "<HEAD lang=en>" + tag + "<script type=module></script>"},
      {"a header element is not the head", "<body><header>h</header><head></head>",
       "<body><header>h</header><head>" + tag + "</head>"},
      {"no head at all", "<p>x</p>", tag + "<p>x</p>"},
  };
  for (const Case& c : cases) EXPECT_EQ(inject_page_script(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace cairn::bridge
