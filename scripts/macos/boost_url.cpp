// Boost.URL for the macOS build: the library compiled from the sources its headers carry.
#include <boost/url/src.hpp>
