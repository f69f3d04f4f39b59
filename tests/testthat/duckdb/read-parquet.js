#!/usr/bin/env node
// Reads one Parquet file with DuckDB and prints what DuckDB sees as one JSON document,
// for the R tests to compare with the SAS file it was converted from:
//   duckdb_version, columns (DESCRIBE: name, type), num_rows, values (per column, in file order,
//   and for a pattern of several files (a dataset's parts) file after file by name:
//   text as strings, DATE as ISO text, TIMESTAMP as epoch_us text, numbers as JSON
//   numbers with every digit, -0 kept; nulls as null), metadata (parquet_metadata()
//   rows), schema (parquet_schema() rows), kv (parquet_kv_metadata()), file
//   (parquet_file_metadata()), time_zone (per timestamp column, under
//   SET TimeZone = 'America/New_York': hour() and text of its first non-null value),
//   and errors: the message of each part DuckDB failed on (the other parts still come).
// Usage: node read-parquet.js FILE.parquet   (or 'DIR/*.parquet')
// The DuckDB client is taken from VORLIQ_DUCKDB_NODE_MODULES (a node_modules directory)
// or from Node's own module search.
'use strict';
const path = require('path');

function loadDuckDB() {
  const dir = process.env.VORLIQ_DUCKDB_NODE_MODULES;
  if (dir) return require(path.join(dir, '@duckdb', 'node-api'));
  return require('@duckdb/node-api');
}

const quoteIdent = (name) => '"' + String(name).replace(/"/g, '""') + '"';
const quoteText = (text) => "'" + String(text).replace(/'/g, "''") + "'";

// A JSON number keeps every digit (JavaScript prints the shortest text that reads back
// as the same double); -0 is written so that a reader keeps its sign.
function jsonScalar(v) {
  if (v === null || v === undefined) return 'null';
  if (typeof v === 'bigint') return Number.isSafeInteger(Number(v)) ? v.toString() : JSON.stringify(v.toString());
  if (typeof v === 'number') {
    if (Object.is(v, -0)) return '-0.0';
    if (!Number.isFinite(v)) return JSON.stringify(String(v));
    return JSON.stringify(v);
  }
  if (typeof v === 'string' || typeof v === 'boolean') return JSON.stringify(v);
  if (Array.isArray(v)) return '[' + v.map(jsonScalar).join(',') + ']';
  if (v && Array.isArray(v.items)) return '[' + v.items.map(jsonScalar).join(',') + ']';
  if (v && Array.isArray(v.entries)) {
    return '[' + v.entries.map((e) => '{"key":' + jsonScalar(e.key) + ',"value":' + jsonScalar(e.value) + '}').join(',') + ']';
  }
  if (v && v.bytes instanceof Uint8Array) return JSON.stringify(Buffer.from(v.bytes).toString('utf8'));
  return JSON.stringify(String(v));
}

function jsonRows(rows) {
  return '[' + rows.map((row) => '{' + Object.keys(row).map((k) => JSON.stringify(k) + ':' + jsonScalar(row[k])).join(',') + '}').join(',') + ']';
}

async function rowsOf(connection, sql) {
  const reader = await connection.runAndReadAll(sql);
  return reader.getRowObjects();
}

// The SQL expression that reads a column of DuckDB type `type` as JSON-ready text or
// number: timestamps as microseconds since the epoch (exact, whatever the zone),
// dates as ISO text, other non-numbers as their text.
function valueExpression(name, type) {
  const col = quoteIdent(name);
  if (/^TIMESTAMP/.test(type)) return 'CAST(epoch_us(' + col + ') AS VARCHAR)';
  if (/^(DOUBLE|FLOAT|INTEGER|BIGINT|SMALLINT|TINYINT|BOOLEAN)$/.test(type)) return col;
  return 'CAST(' + col + ' AS VARCHAR)';
}

async function main() {
  const file = process.argv[2];
  if (!file) {
    process.stderr.write('usage: node read-parquet.js FILE.parquet\n');
    process.exit(2);
  }
  const duckdb = loadDuckDB();
  const instance = await duckdb.DuckDBInstance.create(':memory:');
  const connection = await instance.connect();
  const source = quoteText(file);
  const parts = {};
  const errors = {};
  const attempt = async (key, fn) => {
    try {
      parts[key] = await fn();
    } catch (e) {
      errors[key] = String(e && e.message ? e.message : e);
    }
  };

  await connection.run("SET TimeZone = 'UTC'");
  parts.duckdb_version = jsonScalar((await rowsOf(connection, 'SELECT version() AS v'))[0].v);

  let columns = [];
  await attempt('columns', async () => {
    const rows = await rowsOf(connection, 'DESCRIBE SELECT * FROM read_parquet(' + source + ')');
    columns = rows.map((r) => ({ name: r.column_name, type: r.column_type }));
    return jsonRows(columns);
  });
  await attempt('num_rows', async () => {
    const rows = await rowsOf(connection, 'SELECT count(*) AS n FROM read_parquet(' + source + ')');
    return jsonScalar(rows[0].n);
  });
  await attempt('values', async () => {
    if (!columns.length) return '{}';
    const select = columns.map((c, k) => valueExpression(c.name, c.type) + ' AS c' + k).join(', ');
    const reader = await connection.runAndReadAll(
      'SELECT ' + select + ' FROM read_parquet(' + source + ', file_row_number = true, filename = true) ' +
      'ORDER BY filename, file_row_number');
    const out = columns.map((c, k) => JSON.stringify(c.name) + ':' + jsonScalar(reader.getColumns()[k]));
    return '{' + out.join(',') + '}';
  });
  await attempt('metadata', async () => jsonRows(await rowsOf(connection,
    'SELECT row_group_id, row_group_num_rows, row_group_bytes, column_id, path_in_schema, type, num_values, ' +
    'stats_min, stats_max, stats_null_count, stats_min_value, stats_max_value, min_is_exact, max_is_exact, ' +
    // the bounds once more as numbers and as timestamp microseconds, read by DuckDB
    'TRY_CAST(stats_min_value AS DOUBLE) AS stats_min_double, TRY_CAST(stats_max_value AS DOUBLE) AS stats_max_double, ' +
    'CAST(epoch_us(TRY_CAST(stats_min_value AS TIMESTAMPTZ)) AS VARCHAR) AS stats_min_us, ' +
    'CAST(epoch_us(TRY_CAST(stats_max_value AS TIMESTAMPTZ)) AS VARCHAR) AS stats_max_us, ' +
    'compression, encodings, dictionary_page_offset, data_page_offset, total_compressed_size, ' +
    'total_uncompressed_size FROM parquet_metadata(' + source + ') ORDER BY row_group_id, column_id')));
  await attempt('schema', async () => jsonRows(await rowsOf(connection,
    'SELECT name, type, repetition_type, converted_type, logical_type, duckdb_type FROM parquet_schema(' + source + ')')));
  await attempt('kv', async () => jsonRows(await rowsOf(connection,
    'SELECT decode(key) AS key, decode(value) AS value FROM parquet_kv_metadata(' + source + ')')));
  await attempt('file', async () => jsonRows(await rowsOf(connection,
    'SELECT created_by, num_rows, num_row_groups, format_version FROM parquet_file_metadata(' + source + ')')));
  await attempt('time_zone', async () => {
    await connection.run("SET TimeZone = 'America/New_York'");
    const zone = (await rowsOf(connection, "SELECT current_setting('TimeZone') AS z"))[0].z;
    const found = [];
    for (const c of columns.filter((c) => /^TIMESTAMP/.test(c.type))) {
      const col = quoteIdent(c.name);
      const rows = await rowsOf(connection,
        'SELECT hour(' + col + ') AS hour, CAST(' + col + ' AS VARCHAR) AS text FROM read_parquet(' + source +
        ', file_row_number = true) WHERE ' + col + ' IS NOT NULL ORDER BY file_row_number LIMIT 1');
      if (rows.length) found.push({ column: c.name, type: c.type, zone: zone, hour: rows[0].hour, text: rows[0].text });
    }
    return jsonRows(found);
  });

  const keys = Object.keys(parts);
  const body = keys.map((k) => JSON.stringify(k) + ':' + parts[k]);
  body.push('"errors":' + JSON.stringify(errors));
  process.stdout.write('{' + body.join(',') + '}\n');
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack ? e.stack : e) + '\n');
  process.exit(1);
});
