#include "net/InternetResult.h"

#include "net/NetError.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

TEST(InternetResult, KeepsTheStoredNumbers) {
    // These numbers live in state files and index the message texts.
    const std::pair<InternetResult, uint32_t> table[] = {
        {InternetResult::Ok, 0},
        {InternetResult::Aborted, 1},
        {InternetResult::GeneralFailure, 3},
        {InternetResult::NotConnected, 4},
        {InternetResult::AccessDenied, 5},
        {InternetResult::NoFile, 6},
        {InternetResult::BadUrl, 7},
        {InternetResult::BadParameter, 8},
        {InternetResult::SocketError, 9},
        {InternetResult::TimedOut, 10},
        {InternetResult::CannotConnect, 11},
        {InternetResult::NotFound, 12},
        {InternetResult::ConnectionReset, 13},
        {InternetResult::NameNotResolved, 14},
        {InternetResult::NoResume, 15},
        {InternetResult::ProxyAuthRequired, 16},
        {InternetResult::Redirect, 18},
        {InternetResult::ServerMessage, 19},
        {InternetResult::BadRequest, 20},
        {InternetResult::ServerError, 21},
        {InternetResult::ConnectionAborted, 22},
        {InternetResult::OutOfMemory, 23},
        {InternetResult::MovedToOtherServer, 24},
        {InternetResult::IncorrectPassword, 25},
        {InternetResult::IncorrectUserName, 26},
        {InternetResult::NoDirectAccess, 27},
        {InternetResult::Disconnected, 28},
        {InternetResult::HttpVersionNotSupported, 29},
    };
    for (const auto& [result, code] : table) {
        EXPECT_EQ(ResultCode(result), code) << InternetResultName(result);
        EXPECT_EQ(ResultFromCode(code), result);
        EXPECT_STRNE(InternetResultName(result), "Unknown");
    }
    EXPECT_STREQ(InternetResultName(ResultFromCode(2)), "Unknown");
    EXPECT_STREQ(InternetResultName(ResultFromCode(17)), "Unknown");
}

TEST(InternetResult, MapsHttpStatuses) {
    const std::pair<int, InternetResult> table[] = {
        {200, InternetResult::Ok},
        {401, InternetResult::AccessDenied},
        {403, InternetResult::AccessDenied},
        {404, InternetResult::NotFound},
        {410, InternetResult::NotFound},
        {407, InternetResult::ProxyAuthRequired},
        {301, InternetResult::Redirect},
        {302, InternetResult::Redirect},
        {303, InternetResult::Redirect},
        {307, InternetResult::Redirect},
        {308, InternetResult::Redirect},
        {400, InternetResult::BadRequest},
        {500, InternetResult::ServerError},
        {503, InternetResult::ServerError},
        {505, InternetResult::HttpVersionNotSupported},
        {418, InternetResult::GeneralFailure},
        {304, InternetResult::GeneralFailure},
        {416, InternetResult::GeneralFailure},
        {502, InternetResult::GeneralFailure},
        {0, InternetResult::GeneralFailure},
    };
    for (const auto& [status, result] : table)
        EXPECT_EQ(MapHttpStatus(status), result) << status;
}

TEST(InternetResult, MapsClassicErrorNumbers) {
    const std::pair<uint32_t, InternetResult> table[] = {
        {0, InternetResult::Ok},
        {12015, InternetResult::AccessDenied},
        {12005, InternetResult::BadUrl},
        {12006, InternetResult::BadUrl},
        {87, InternetResult::BadParameter},
        {12002, InternetResult::TimedOut},
        {12029, InternetResult::CannotConnect},
        {12028, InternetResult::NotFound},
        {12031, InternetResult::ConnectionReset},
        {12007, InternetResult::NameNotResolved},
        {12003, InternetResult::ServerMessage},
        {12017, InternetResult::ConnectionAborted},
        {12030, InternetResult::ConnectionAborted},
        {12111, InternetResult::ConnectionAborted},
        {12014, InternetResult::IncorrectPassword},
        {12013, InternetResult::IncorrectUserName},
        {12023, InternetResult::NoDirectAccess},
        {12163, InternetResult::Disconnected},
        {122, InternetResult::GeneralFailure},
        {12157, InternetResult::GeneralFailure}, // secure channel error
        {12045, InternetResult::GeneralFailure}, // unknown certificate authority
    };
    for (const auto& [number, result] : table)
        EXPECT_EQ(MapPlatformError(number), result) << number;
}

TEST(InternetResult, MapsLibraryErrorsLikeTheirClassicCounterparts) {
    const std::pair<NetErrorKind, InternetResult> table[] = {
        {NetErrorKind::None, InternetResult::Ok},
        {NetErrorKind::NameNotResolved, InternetResult::NameNotResolved},
        {NetErrorKind::CannotConnect, InternetResult::CannotConnect},
        {NetErrorKind::ConnectionRefused, InternetResult::CannotConnect},
        {NetErrorKind::TimedOut, InternetResult::TimedOut},
        {NetErrorKind::ConnectionReset, InternetResult::ConnectionReset},
        {NetErrorKind::ConnectionClosed, InternetResult::GeneralFailure},
        {NetErrorKind::Aborted, InternetResult::ConnectionAborted},
        {NetErrorKind::TlsHandshakeFailed, InternetResult::GeneralFailure},
        {NetErrorKind::CertificateInvalid, InternetResult::GeneralFailure},
        {NetErrorKind::ProtocolError, InternetResult::GeneralFailure},
        {NetErrorKind::ResponseTooLarge, InternetResult::GeneralFailure},
        {NetErrorKind::InvalidArgument, InternetResult::BadParameter},
        {NetErrorKind::ProxyAuthRequired, InternetResult::ProxyAuthRequired},
        {NetErrorKind::ProxyError, InternetResult::GeneralFailure},
        {NetErrorKind::OutOfMemory, InternetResult::OutOfMemory},
        {NetErrorKind::AddressInUse, InternetResult::SocketError},
        {NetErrorKind::SystemError, InternetResult::SocketError},
    };
    for (const auto& [kind, result] : table)
        EXPECT_EQ(MapPlatformError(NetError(kind, "x")), result) << NetErrorKindName(kind);
}

} // namespace
} // namespace torvik
