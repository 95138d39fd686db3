/* Version 2: the e-mail of the official who signs the form, for the organisation and
   for each reporting year. */
ALTER TABLE ORGANIZATIONS ADD EMAIL VARCHAR(100);
ALTER TABLE YEARS ADD EMAIL VARCHAR(100);
