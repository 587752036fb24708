SELECT 1 AS one;
SELECT nope FROM note;
SELECT id,
       missing
  FROM note;
SELECT 2 AS two; SELECT 3 AS three, x FROM note;
SELECT 1 +;
SELECT 1 AS "a;b";
SELECT 4 AS four;
-- A failure outside the compiler is reported at the statement's line,
-- not at the comments before it.
SELECT 5 AS five WHERE ? = 1;
