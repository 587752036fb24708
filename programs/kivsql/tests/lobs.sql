-- Rows with large objects that a helper wrote through the core.
SELECT id, bl, cl, wc, n FROM lobs;
SELECT cl AS text, n FROM lobs WHERE id = 1;
SELECT id, wc FROM lobs ORDER BY id DESC;
