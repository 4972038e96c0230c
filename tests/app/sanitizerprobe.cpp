// A program that trips the sanitizers on purpose, so that a test can look at
// the report they print: it must name the functions, or a failing test's
// stack says nothing and leak suppressions match nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

__attribute__((noinline)) int lqSanitizerProbeHeapOverflow(int index)
{
    char* bytes = static_cast<char*>(std::malloc(8));
    std::memset(bytes, 1, 8);
    const int value = bytes[index];
    std::free(bytes);
    return value;
}

__attribute__((noinline)) int lqSanitizerProbeSignedOverflow(int base)
{
    return base + 1;
}

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    // The index and operand come from the command line so the compiler
    // cannot see the fault coming and fold it away.
    if (std::strcmp(argv[1], "address") == 0)
        return lqSanitizerProbeHeapOverflow(std::atoi("8"));
    if (std::strcmp(argv[1], "undefined") == 0)
        std::printf("%d\n", lqSanitizerProbeSignedOverflow(std::atoi("2147483647")));
    return 0;
}
