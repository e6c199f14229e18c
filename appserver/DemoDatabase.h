// The server's own tables, and the demo database.
//
// Server tables (created by every start when missing):
//   VKT_APP_USER    users that may log in: USERCODE, USERNAME, SALT and
//                   PWDHASH (hex SHA-256 of the salt followed by the password)
//   VKT_APP_MODULE  the modules each user may open: USERCODE, MODULECODE,
//                   MODULENAME
//
// Demo data (--demo; created once, reused when the file already holds it):
//   VKT_NODE                  the box-office sites ("01" and "02")
//   VKT_PRODUCT_ACTION        operations per node; VKT_PRODUCT_ACTION_SHOW its view
//   VKT_SALE_SORT             ticket-sale categories per node
//   VKT_REPORT                one row per booked quantity: NODECODE,
//                             ACCOUNTTIME, ACTIONKIND, SALESORT, AMOUNT, ...;
//                             VKT_REPORT_SHOW its view
// Time stamps are stored as text "yyyy-mm-dd hh:nn:ss", so comparing them
// with the date texts of a query ("2024-05-01") orders them by time.
#pragma once

#include <cstdint>
#include <string>

class TAppDatabase;

// Creates the server's tables when missing.
void EnsureServerSchema(TAppDatabase& db);

// Creates the demo tables and views when missing and fills them with rows
// for the 90 days up to `today` ("yyyy-mm-dd"; empty: the local date) unless
// VKT_REPORT holds rows already. Answers the number of report rows written
// (0 when the data was reused).
int64_t EnsureDemoData(TAppDatabase& db, const std::string& today = std::string());

// Today's local date as "yyyy-mm-dd".
std::string LocalDateText();
