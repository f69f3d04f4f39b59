# Writes the JSON descriptions of the synthetic SAS7BDAT files that the Arrow and
# Parquet tests read, and builds them with the project's builder:
#   VORLIQ_SAS_BUILDER=build/native/sas7bdat-build Rscript tools/make-arrow-fixtures.R
# The descriptions and the built files are committed under tests/testthat/fixtures/.
source("tests/testthat/helper-sas.R", local = TRUE)

out_dir <- "tests/testthat/fixtures"
builder <- Sys.getenv("VORLIQ_SAS_BUILDER")
stopifnot(nzchar(builder), file.exists(builder))

write_fixture <- function(name, desc) {
  json_path <- file.path(out_dir, paste0(name, ".json"))
  writeLines(to_json(desc), json_path, useBytes = TRUE)
  out <- file.path(out_dir, paste0(name, ".sas7bdat"))
  status <- system2(builder, c(shQuote(json_path), shQuote(out)))
  stopifnot(status == 0)
}

tags <- c(letters, "_")

# Several pages of rows of every column kind: dates, datetimes with half seconds,
# times, special missing values of every letter, a mostly blank text column (stays
# sparse in a chunk), a text column with a value in every row (turns dense) and a
# column that is always blank.
n <- 700
i <- seq_len(n) - 1
cell <- function(values) as.list(values)
visit <- as.list(22000 + i)
visit[i %% 50 == 5] <- list(NULL)
visit[i %% 50 == 6] <- list(".A")
visit[[1]] <- 0
visit[[2]] <- -1
stamp <- as.list(1956645000 + i * 3600.5)
stamp[i %% 60 == 7] <- list(".Z")
stamp[i %% 60 == 8] <- list(NULL)
clock <- as.list((i * 37) %% 86400)
score <- as.list(i / 4)
special <- which(i %% 7 == 3)
score[special] <- as.list(paste0(".", toupper(tags[(seq_along(special) - 1) %% 27 + 1])))
score[i %% 13 == 4] <- list(NULL)
rare <- as.list(ifelse(i %% 40 == 1, paste0("x", i), ""))
name <- as.list(paste0("naïve-", i))
blank <- rep(list(""), n)
rows <- lapply(seq_len(n), function(k) {
  list(i[k], visit[[k]], stamp[[k]], clock[[k]], score[[k]], rare[[k]], name[[k]], blank[[k]])
})
write_fixture("arrow_types", list(
  page_size = 4096, table_name = "KINDS", file_label = "every column kind",
  columns = list(
    num_col("id", label = "Row number"),
    num_col("visit", label = "Visit day", format = "DATE", format_width = 9),
    num_col("stamp", label = "Stamp", format = "DATETIME", format_width = 20),
    num_col("clock", label = "Clock", format = "TIME", format_width = 8),
    num_col("score", label = "Score", format = "F", format_width = 8, format_decimals = 2),
    chr_col("rare", 12, label = "Mostly blank"),
    chr_col("name", 20, label = "Name"),
    chr_col("blank", 4)
  ),
  rows = rows))

# Dates and datetimes that an Arrow date32 or microsecond timestamp cannot hold exactly.
write_fixture("arrow_lossy", list(
  page_size = 4096, table_name = "LOSSY",
  columns = list(
    num_col("d", format = "DATE", format_width = 9),
    num_col("t", format = "DATETIME", format_width = 20)
  ),
  rows = list(
    list(3653, 315619200),
    list(3653.5, 315619200.5),
    list(3654, 1e300),
    list(3655, 315619199)
  )))

# Columns but no rows.
write_fixture("arrow_empty", list(
  page_size = 4096, table_name = "EMPTY",
  columns = list(num_col("x", format = "DATE", format_width = 9), chr_col("s", 8)),
  rows = list()))
