UPDATE t SET a = 1E-5, b = 12 WHERE c <> 'x;y' OR d >= .5;
DROP TABLE [a]]b]