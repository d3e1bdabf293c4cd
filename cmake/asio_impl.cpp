// The compiled parts of Boost.Asio (with its TLS streams) and Boost.Beast, built once into the core.
//
// Every user of the core is compiled with BOOST_ASIO_SEPARATE_COMPILATION and
// BOOST_BEAST_SEPARATE_COMPILATION (src/CMakeLists.txt): their sources then declare the libraries'
// non-template functions (the reactor, sockets, resolver, TLS engine, WebSocket framing and HTTP
// parsing) rather than each compiling and optimising its own copy, and call the one made here.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
