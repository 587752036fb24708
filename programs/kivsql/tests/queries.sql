-- Expressions: headings from aliases and from the expression's text,
-- numbers right-aligned, NULL shown as NULL.
SELECT 1 + 2, 'text' AS word, NULL AS nothing, 1 AS "Mixed";
SELECT 'a;b' AS semi, 'it''s' AS quote, 'back\'slash' AS escaped; -- a ; in a comment
SELECT 'x--y' AS dashes, '/*' AS opener, 7 /* ; */ AS seven, 8 -- ;
    AS eight;
/* a block comment; with a ; */ SELECT
    12345 AS big,
    -7 AS small,
    2.5 AS half, 'été' AS accent, DATE '2024-02-29' AS day;
-- The user database's tables: their columns as headings, no rows.
SELECT id, title, score FROM note;
SELECT * FROM tag
