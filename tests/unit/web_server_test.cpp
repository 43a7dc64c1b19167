// Which accept(2) failures the server rides out, and which end serving.
#include "web/server.h"

#include <cerrno>

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

namespace web {
namespace {

// Wraps a raw errno value in the system category, the form in which accept failures reach the
// classifier.
boost::system::error_code Errno(int e) { return {e, boost::system::system_category()}; }

TEST(WebAcceptErrorTest, AcceptErrorsOfOneConnectionOrAShortageAreTransient) {
  for (int e : {EMFILE, ENFILE, ENOBUFS, ENOMEM, ECONNABORTED, ECONNRESET, EINTR, EAGAIN,
                EPROTO, ENETDOWN, ENOPROTOOPT, EHOSTDOWN, ENONET, EHOSTUNREACH, EOPNOTSUPP,
                ENETUNREACH, ETIMEDOUT, EPERM}) {
    EXPECT_TRUE(AcceptErrorIsTransient(Errno(e))) << e;
  }
  // Asio's named constants convert to error codes too, so the classifier must recognise them as
  // well as wrapped errno values.
  EXPECT_TRUE(AcceptErrorIsTransient(boost::asio::error::no_descriptors));
  EXPECT_TRUE(AcceptErrorIsTransient(boost::asio::error::connection_aborted));
}

TEST(WebAcceptErrorTest, AFailedListeningSocketIsNotTransient) {
  for (int e : {EBADF, EINVAL, ENOTSOCK, EFAULT}) {
    EXPECT_FALSE(AcceptErrorIsTransient(Errno(e))) << e;
  }
  // Asio reports this code when a pending operation is cancelled, for example because its socket
  // was closed; retrying would keep a stopped server going.
  EXPECT_FALSE(AcceptErrorIsTransient(boost::asio::error::operation_aborted));
  EXPECT_FALSE(AcceptErrorIsTransient(boost::asio::error::misc_errors::eof));
}

}  // namespace
}  // namespace web
