// Built as a libcurl.so.4 that exports none of libcurl's functions, to stand in for a libcurl
// the agent cannot use.
namespace sonovel::test {

int emptyLibraryMarker = 0;

}  // namespace sonovel::test
