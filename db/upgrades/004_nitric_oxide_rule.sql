/* Version 4: the nitrogen-oxide rule a year's form was last computed under (0: NO counted
   as NO2 with 1.53, 1: NO among the other substances); empty for a form never computed
   since. Comparing two years reads it: rows 101, 103, 106 and 109 of section 1 and
   sections 3 and 5 depend on it. */
ALTER TABLE YEARS ADD CALC_NITRIC_OXIDE SMALLINT;
