SELECT 1 AS one;
SELECT nope FROM note;
SELECT id,
       missing
  FROM note;
SELECT 2 AS two; SELECT 1 +;
SELECT 3 AS three;
