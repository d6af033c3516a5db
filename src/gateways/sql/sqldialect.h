#pragma once
// The SQL databases a gateway module can run its devices' commands on.

enum class SqlDialect { MySql, MsSql, Sqlite };
