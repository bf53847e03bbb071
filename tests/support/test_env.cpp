// Gives every test program the environment it expects, also when it runs outside ctest.
#include <cstdlib>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        // Values already set by the caller win.
        setenv("TALVIRA_SOURCE_DIR", TALVIRA_SOURCE_DIR_VALUE, 0);
        setenv("TALVIRA_BINARY_DIR", TALVIRA_BINARY_DIR_VALUE, 0);
        setenv("TALVIRA_PROGRAM", TALVIRA_PROGRAM_VALUE, 0);
        // Programs the tests start (the browser in a sanitizer build) share the suppressions.
        setenv("LSAN_OPTIONS",
               "suppressions=" TALVIRA_SOURCE_DIR_VALUE "/tests/lsan.supp:print_suppressions=0", 0);
        setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1", 0);
    }
};
TestEnvironment environment;

} // namespace

// The toolkit's one-time allocations made while connecting to the display, and fontconfig's
// offset-linked records that LeakSanitizer cannot follow; LeakSanitizer reads these at start
// (tests/lsan.supp holds the same list, with its reasons, for the programs tests start).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:XOpenDisplay\nleak:XtAppInitialize\nleak:XtOpenDisplay\nleak:XtDisplayInitialize\n"
           "leak:XrmInitialize\nleak:_XlcCreateLC\nleak:FcInitLoadConfigAndFonts\n"
           "leak:FcConfigParseAndLoad\nleak:_XawImRegister\nleak:libfontconfig.so\n";
}
